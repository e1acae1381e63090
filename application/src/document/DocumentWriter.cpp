#include "document/DocumentWriter.h"

#include "document/StoredPixels.h"

#include <QDataStream>
#include <QImage>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace {

// What Qt's stream writes ahead of a value of these types: the type, and the null flag (our
// values are never null ones).
void writeHeader(QDataStream& out, int type)
{
    out << quint32(type) << qint8(0);
}

} // namespace

DocumentWriter::DocumentWriter(const QVariant& document) : m_document(document)
{
    int picture = 0;
    visit(m_document, nullptr, picture, nullptr);
}

qint64 DocumentWriter::workBytes() const
{
    return PngBandWriter::workBytes(m_pictures);
}

bool DocumentWriter::encodePictures(const std::atomic<bool>* cancel, std::atomic<qint64>* done, Failure* failure,
                                    int threads)
{
    const auto fail = [failure](Failure why) {
        if (failure)
            *failure = why;
        return false;
    };
    if (m_pictures.isEmpty())
        return true;
    if (!PngBandWriter::encode(m_pictures, m_files, cancel, done, threads))
        return cancel && cancel->load() ? false : fail(ShortOfMemory);
    for (int picture = 0; picture < m_pictures.size(); ++picture)
        if (m_inByteArray.at(picture) && m_files.fileSize(picture) > maxByteArrayFile)
            return fail(PictureTooLarge);
    return true;
}

bool DocumentWriter::write(QDataStream& out, const std::atomic<bool>* cancel) const
{
    if (m_files.size() != m_pictures.size())
        return false;
    int picture = 0;
    // The walk writes only; it leaves the pictures as they are.
    const bool written = const_cast<DocumentWriter*>(this)->visit(m_document, &out, picture, cancel);
    return written && out.status() == QDataStream::Ok;
}

bool DocumentWriter::visit(const QVariant& value, QDataStream* out, int& picture, const std::atomic<bool>* cancel)
{
    const int type = value.userType();
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (out) {
            writeHeader(*out, type);
            *out << quint32(map.size());
        }
        // Qt's stream writes a map's entries from the last key to the first.
        for (auto it = map.constEnd(); it != map.constBegin();) {
            --it;
            if (out)
                *out << it.key();
            if (!visit(it.value(), out, picture, cancel))
                return false;
        }
        return true;
    }
    if (type == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (out) {
            writeHeader(*out, type);
            *out << quint32(list.size());
        }
        for (const QVariant& item : list)
            if (!visit(item, out, picture, cancel))
                return false;
        return true;
    }
    if (type == qMetaTypeId<StoredPixels>()) {
        if (!out) {
            const StoredPixels pixels = value.value<StoredPixels>();
            PngBandWriter::Picture stored;
            stored.layout = pixels.depth == 16 ? PngBandWriter::Bgra16ToRgba16 : PngBandWriter::Bgra8ToRgba;
            stored.width = pixels.width;
            stored.height = pixels.height;
            stored.data = pixels.data;
            stored.bytesPerLine = pixels.bytesPerLine;
            m_pictures.append(stored);
            m_inByteArray.append(true);
            ++picture;
            return true;
        }
        // A byte array holding the PNG file, as a finished document holds it.
        writeHeader(*out, QMetaType::QByteArray);
        *out << quint32(m_files.fileSize(picture));
        return m_files.write(picture++, *out, cancel);
    }
    if (type == QMetaType::QImage) {
        PngBandWriter::Picture image;
        // Looked at again when writing: the same image gives the same answer.
        if (PngBandWriter::fromImage(*static_cast<const QImage*>(value.constData()), image)) {
            // What an image's colours mean is kept once, in the image's own map: a picture's
            // colour space (Qt's reader sets it) would hold the profile a second time.
            image.iccProfile.clear();
            if (!out) {
                m_pictures.append(image);
                m_inByteArray.append(false);
                ++picture;
                return true;
            }
            // As Qt's stream writes an image: a marker for an image that is not null, then the
            // PNG file, which a reader reads up to its end chunk.
            writeHeader(*out, type);
            *out << qint32(1);
            return m_files.write(picture++, *out, cancel);
        }
    }
    if (out)
        *out << value;
    return true;
}
