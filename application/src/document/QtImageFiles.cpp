#include "document/QtImageFiles.h"

#include "document/ImageMemory.h"
#include "document/JpegColourProfile.h"
#include "document/JpegData.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstring>

namespace {

// A device that notes when its reader asks for bytes it no longer has. Opened unbuffered, each
// read of the reader is one read of the device, so a read that finds nothing means the reader
// wanted more than the device holds. Qt's JPEG reader answers that by ending the picture there
// (as libjpeg advises) and shows the rest grey, telling nobody but the log.
// Its decoder also reads past the end of a whole picture whose end marker is missing: which of
// the two it was, libjpeg tells (JpegData.h).
template <typename Device>
class EndWatching : public Device {
public:
    using Device::Device;
    bool readPastEnd() const { return m_readPastEnd; }

protected:
    qint64 readData(char* data, qint64 length) override
    {
        const qint64 read = Device::readData(data, length);
        if (read == 0 && length > 0)
            m_readPastEnd = true;
        return read;
    }

private:
    bool m_readPastEnd = false;
};

// Bytes in memory as a device that is no QBuffer: Qt's JPEG reader takes a QBuffer's bytes
// directly, never asking it for more, so its end would go unseen.
class ByteDevice : public QIODevice {
public:
    explicit ByteDevice(const QByteArray& bytes) : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char* data, qint64 length) override
    {
        const qint64 count = std::max<qint64>(0, std::min(length, m_bytes.size() - pos()));
        std::memcpy(data, m_bytes.constData() + pos(), std::size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
};

template <typename Device>
QImage readWatched(EndWatching<Device>& device, QImageReader& reader, bool jpeg, QString* reason)
{
    QImage image;
    if (!reader.read(&image)) {
        if (reason)
            *reason = reader.errorString();
        // A reader that fails half-way leaves what it decoded so far.
        return QImage();
    }
    // A JPEG's data ends with the picture's end marker; one whose picture needs more is cut short.
    if (jpeg && device.readPastEnd() && (!device.seek(0) || jpegDataEndsEarly(device))) {
        if (reason)
            *reason = QStringLiteral("the file ends before its JPEG data is complete");
        return QImage();
    }
    return image;
}

// A JPEG's profile from its own segments; another format's as Qt found it, when Qt could read
// it (it keeps the bytes of one it cannot read as well).
sourceimagefiles::ColourDescription coloursOf(const QImage& image, bool jpeg, QIODevice& device)
{
    sourceimagefiles::ColourDescription colours;
    if (jpeg) {
        if (device.seek(0))
            colours.iccProfile = jpegIccProfile(device);
    } else if (image.colorSpace().isValid()) {
        const QByteArray profile = image.colorSpace().iccProfile();
        colours.iccProfile.assign(profile.constBegin(), profile.constEnd());
    }
    return colours;
}

} // namespace

QImage readQtImageFile(const QString& path, QString* reason, sourceimagefiles::ColourDescription* colours)
{
    // Only a JPEG is read unbuffered: a reader that takes a few bytes at a time, as that of text
    // PPM files does, would make a system call of each.
    const bool jpeg = QImageReader::imageFormat(path) == "jpeg";
    EndWatching<QFile> file(path);
    if (!file.open(jpeg ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly)) {
        if (reason)
            *reason = file.errorString();
        return QImage();
    }
    // The reader, given a file, guesses from its name as well as from its content.
    QImageReader reader(&file);
    const bool isJpeg = reader.format() == "jpeg";
    const QImage image = readWatched(file, reader, isJpeg, reason);
    if (colours && !image.isNull())
        *colours = coloursOf(image, isJpeg, file);
    return image;
}

QImage readQtImageData(const QByteArray& bytes, const QByteArray& format, QString* reason,
                       sourceimagefiles::ColourDescription* colours)
{
    EndWatching<ByteDevice> device(bytes);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // What the bytes are, whatever their sender called them.
    const bool jpeg = QImageReader::imageFormat(&device) == "jpeg";
    QImageReader reader(&device, format);
    const QImage image = readWatched(device, reader, jpeg, reason);
    if (colours && !image.isNull())
        *colours = coloursOf(image, jpeg, device);
    return image;
}

bool qtImageFileFits(const QString& path, QWidget* parent)
{
    const QSize size = QImageReader(path).size();
    if (!size.isValid())
        return true;
    return imagememory::fits(path, size.width(), size.height(),
                             imagememory::toOpen(size.width(), size.height(), imagememory::Held::Own8Bit), parent);
}
