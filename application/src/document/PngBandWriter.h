#pragma once
// PNG files of large pictures compressed on several threads at once. The rows are cut into
// bands; each band is filtered and deflated on its own, ends on a byte boundary without ending
// the stream (the last one ends it), and the bands are joined into the one zlib stream a PNG
// file holds, their checksums combined. Any PNG reader reads the result; the bands depend only
// on the picture, so the bytes do not depend on the number of threads.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QVector>

#include <atomic>

class PngBandWriter {
public:
    // The caller's pixels and what the file holds of them.
    enum Layout {
        Bgra8ToRgba,     // B, G, R, A bytes (QImage::Format_ARGB32) as 8-bit RGBA
        Bgrx8ToRgb,      // B, G, R and an unused byte (QImage::Format_RGB32) as 8-bit RGB
        Grey8,           // one byte a pixel, as it is
        Bgra16ToRgba16,  // native 16-bit samples B, G, R, A as 16-bit RGBA
    };

    struct Picture {
        Layout layout = Bgra8ToRgba;
        int width = 0;
        int height = 0;
        // Read on the writer's threads: must stay unchanged until encode() returns.
        const uchar* data = nullptr;
        qint64 bytesPerLine = 0;
        // Chunks ahead of the pixels: what Qt's own PNG writer keeps of an image.
        int dotsPerMeterX = 0;
        int dotsPerMeterY = 0;
        QPoint offset;
        QByteArray iccProfile;
        QList<QPair<QString, QString>> text;
    };

    // The zlib level: photographs give little to deflate's string matching. zlib's default
    // (6) takes about four times the time of this one for a file some 15 per cent smaller.
    static constexpr int compressionLevel = 2;

    // The picture of an image that Qt's writer would store as 8-bit RGBA, RGB or grey (an
    // indexed image with a grey table keeps its indexes, as Qt's writer keeps them), with the
    // image's resolution, offset, text and colour profile. False for any other image, which
    // Qt's writer must store. The image must outlive the encoding.
    static bool fromImage(const QImage& image, Picture& picture);

    // The bytes the filtered rows of the pictures take; `done` counts towards it.
    static qint64 workBytes(const QVector<Picture>& pictures);

    // The PNG files of the pictures, the bands of all of them shared among the threads. `done`
    // counts the rows' bytes as their bands are compressed; `cancel` stops the work at the next
    // band. Empty when cancelled or when memory ran short; `failure` then says which. `threads`:
    // how many threads share the bands, the calling one among them (0: one a core).
    static QVector<QByteArray> encode(const QVector<Picture>& pictures, const std::atomic<bool>* cancel = nullptr,
                                      std::atomic<qint64>* done = nullptr, QString* failure = nullptr,
                                      int threads = 0);
};
