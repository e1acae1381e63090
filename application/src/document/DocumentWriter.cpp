#include "document/DocumentWriter.h"

#include "document/StoredPixels.h"

#include <QDataStream>
#include <QImage>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace {

// Large pictures go into the stream in pieces, so that a cancel is seen between them.
constexpr int kPieceBytes = 1 << 20;

// What Qt's stream writes ahead of a value of these types: the type, and the null flag (our
// values are never null ones).
void writeHeader(QDataStream& out, int type)
{
    out << quint32(type) << qint8(0);
}

bool writePieces(QDataStream& out, const QByteArray& bytes, const std::atomic<bool>* cancel)
{
    for (int at = 0; at < bytes.size(); at += kPieceBytes) {
        if (cancel && cancel->load())
            return false;
        const int length = std::min(kPieceBytes, bytes.size() - at);
        if (out.writeRawData(bytes.constData() + at, length) != length)
            return false;
    }
    return true;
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

bool DocumentWriter::encodePictures(const std::atomic<bool>* cancel, std::atomic<qint64>* done, QString* failure,
                                    int threads)
{
    if (m_pictures.isEmpty())
        return true;
    m_files = PngBandWriter::encode(m_pictures, cancel, done, failure, threads);
    return m_files.size() == m_pictures.size();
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
            ++picture;
            return true;
        }
        // A byte array holding the PNG file, as a finished document holds it.
        const QByteArray& file = m_files[picture++];
        writeHeader(*out, QMetaType::QByteArray);
        *out << quint32(file.size());
        return writePieces(*out, file, cancel);
    }
    if (type == QMetaType::QImage) {
        PngBandWriter::Picture image;
        // Looked at again when writing: the same image gives the same answer.
        if (PngBandWriter::fromImage(*static_cast<const QImage*>(value.constData()), image)) {
            if (!out) {
                m_pictures.append(image);
                ++picture;
                return true;
            }
            // As Qt's stream writes an image: a marker for an image that is not null, then the
            // PNG file.
            writeHeader(*out, type);
            *out << qint32(1);
            return writePieces(*out, m_files[picture++], cancel);
        }
    }
    if (out)
        *out << value;
    return true;
}
