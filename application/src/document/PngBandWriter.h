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
#include <vector>

class QDataStream;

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

    // The pictures encode() compressed, held as the parts of their PNG files: a file is put
    // together only as it is written, so that no buffer holds the whole of one, whatever its
    // size.
    class Files {
    public:
        int size() const { return int(m_files.size()); }
        // The length of the picture's PNG file.
        qint64 fileSize(int picture) const;
        // Writes the picture's PNG file into the stream; `cancel` is looked at between its
        // parts. False when cancelled, when libpng refused or when the stream failed.
        bool write(int picture, QDataStream& out, const std::atomic<bool>* cancel = nullptr) const;

    private:
        friend class PngBandWriter;
        struct File {
            // The signature and the chunks ahead of the pixels.
            QByteArray head;
            // The deflated bands, in order: together one zlib stream without its header and
            // checksum.
            std::vector<std::vector<uchar>> bands;
            quint32 adler = 0;
        };
        std::vector<File> m_files;
    };

    // Compresses the pictures into `files`, the bands of all of them shared among the threads.
    // `done` counts the rows' bytes as their bands are compressed; `cancel` stops the work at the
    // next band. False when cancelled, when memory ran short or for a picture without pixels.
    // `threads`: how many threads share the bands, the calling one among them (0: one a core).
    // Throws nothing, on any of its threads.
    static bool encode(const QVector<Picture>& pictures, Files& files, const std::atomic<bool>* cancel = nullptr,
                       std::atomic<qint64>* done = nullptr, int threads = 0);
};
