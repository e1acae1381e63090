/*
 * Decodes a picture held in memory into an 8-bit ARGB QImage with its colour description, first
 * checking whether a picture of its size can be held. PNG and TIFF bytes are recognised by their
 * signatures and read by the project's own readers, which read the size ahead so the image is
 * weighed before it is allocated. Anything else goes to Qt's reader for the given format and is
 * turned upright by its EXIF orientation. Failures come back in the result, as a reason or as a
 * memory shortage for the size, never as an exception.
 */
#include "document/EncodedImage.h"

#include "document/ExifOrientation.h"
#include "document/KsSourceImage.h"
#include "document/MemoryStreamBuffer.h"
#include "document/QtImageFiles.h"
#include "document/SourceImageFiles.h"

#include <QBuffer>
#include <QImageReader>

#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <new>

namespace files = sourceimagefiles;

namespace {

bool startsWith(const QByteArray& bytes, const char* signature, int length)
{
    return bytes.size() >= length && std::memcmp(bytes.constData(), signature, std::size_t(length)) == 0;
}

bool looksLikePng(const QByteArray& bytes)
{
    return startsWith(bytes, "\x89PNG\r\n\x1a\n", 8);
}

// Classic TIFF or BigTIFF, in either byte order.
bool looksLikeTiff(const QByteArray& bytes)
{
    return startsWith(bytes, "II*\0", 4) || startsWith(bytes, "II+\0", 4) || startsWith(bytes, "MM\0*", 4)
           || startsWith(bytes, "MM\0+", 4);
}

// Qt 5 images hold at most 2 GiB.
bool fitsQImage(qint64 width, qint64 height)
{
    // Zero or negative dimensions are refused; the width cap keeps a row's bit count within an
    // int, and width × 4 × height, the ARGB32 bytes, must fit as well, e.g. 20000 × 20000 gives
    // 1.6 × 10^9 and passes while 30000 × 20000 fails.
    return width > 0 && height > 0 && width <= (INT_MAX - 31) / 32 && width * 4 * height <= INT_MAX;
}

// Weighs opening a picture of that size as the document; false, with the shortage or the
// reason set, when it cannot be held.
bool weigh(qint64 width, qint64 height, EncodedImage& result)
{
    if (!fitsQImage(width, height)) {
        // A picture too large for a QImage sets a reason and no shortage.
        result.reason = QStringLiteral("the image is too large: %1 x %2 pixels").arg(width).arg(height);
        return false;
    }
    // Recorded before weighing, so the bad_alloc handler in read can report the shortage for this
    // size.
    result.size = QSize(int(width), int(height));
    result.shortage = imagememory::weigh(width, height, imagememory::toOpen(width, height, imagememory::Held::Own8Bit));
    return !result.shortage.isSet();
}

// An image Qt answers with a null one could not be allocated.
bool allocated(const QImage& image, qint64 width, qint64 height, EncodedImage& result)
{
    if (!image.isNull())
        return true;
    result.shortage = imagememory::allocationFailed(width, height,
                                                    imagememory::toOpen(width, height, imagememory::Held::Own8Bit));
    return false;
}

void readPng(const QByteArray& bytes, EncodedImage& result)
{
    MemoryStreamBuffer header(bytes);
    std::istream headerStream(&header);
    const files::Dimensions size = files::pngDimensions(headerStream);
    if (!weigh(size.width, size.height, result))
        return;
    // Allocated before the pixels are read: the reader writes straight into its bits.
    QImage image(int(size.width), int(size.height), QImage::Format_ARGB32);
    if (!allocated(image, size.width, size.height, result))
        return;
    // A fresh stream over the same bytes, so the pixel read starts at the beginning, whatever the
    // size read consumed.
    MemoryStreamBuffer body(bytes);
    std::istream bodyStream(&body);
    files::readPng(bodyStream, {image.width(), image.height(), image.bits(), image.bytesPerLine()}, &result.colours);
    result.image = image;
}

void readTiff(const QByteArray& bytes, EncodedImage& result)
{
    const std::size_t length = std::size_t(bytes.size());
    const files::Dimensions size = files::tiffDimensions(bytes.constData(), length);
    if (!weigh(size.width, size.height, result))
        return;
    QImage image(int(size.width), int(size.height), QImage::Format_ARGB32);
    if (!allocated(image, size.width, size.height, result))
        return;
    // The reader gives 16-bit samples; the picture is held at 8 bits.
    const qint64 rowSamples = size.width * 4;
    // Four 16-bit samples a pixel, twice the bytes of the image itself; nothrow new, so a failure
    // is reported as a shortage for this size.
    std::unique_ptr<std::uint16_t[]> wide(new (std::nothrow) std::uint16_t[std::size_t(rowSamples * size.height)]);
    if (!wide) {
        allocated(QImage(), size.width, size.height, result);
        return;
    }
    // bytesPerLine is in bytes, two for each sample.
    const KsSourceImage::View16 from{image.width(), image.height(), wide.get(), rowSamples * 2};
    files::readTiff(bytes.constData(), length, {from.width, from.height, from.data, from.bytesPerLine}, &result.colours);
    KsSourceImage::convertTo8(from, {image.width(), image.height(), image.bits(), image.bytesPerLine()},
                              KsSourceImage::Samples16);
    result.image = image;
}

void readWithQt(const QByteArray& bytes, const QByteArray& format, EncodedImage& result)
{
    QBuffer header;
    header.setData(bytes);
    header.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&header, format).size();
    // An invalid size skips the weighing and leaves the outcome to the reader.
    if (size.isValid() && !weigh(size.width(), size.height(), result))
        return;
    // A JPEG cut short is refused as it is from the File menu, never shown with grey parts.
    QImage image = readQtImageData(bytes, format, &result.reason, &result.colours);
    if (image.isNull())
        return;
    // A photo is turned upright as one opened from a file.
    applyExifOrientationOfData(bytes, image);
    result.image = image;
}

} // namespace

EncodedImage EncodedImage::read(const QByteArray& bytes, const QByteArray& format)
{
    EncodedImage result;
    try {
        if (looksLikePng(bytes))
            readPng(bytes, result);
        else if (looksLikeTiff(bytes))
            readTiff(bytes, result);
        else
            readWithQt(bytes, format, result);
    } catch (const std::bad_alloc&) {
        result.image = QImage();
        result.colours = files::ColourDescription();
        // With a size already known the failure is reported as a shortage for it; before that,
        // only as a message.
        if (result.size.isValid())
            allocated(QImage(), result.size.width(), result.size.height(), result);
        else
            result.reason = QStringLiteral("out of memory");
    } catch (const std::exception& e) {
        result.image = QImage();
        result.colours = files::ColourDescription();
        // Any other reader exception becomes the reason, with its message.
        result.reason = QString::fromLocal8Bit(e.what());
    }
    return result;
}
