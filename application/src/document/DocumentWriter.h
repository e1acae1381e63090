#pragma once
// Writes a document value into a data stream as Qt's stream writes a QVariant, with its pictures
// compressed beforehand on several threads at once (PngBandWriter): the images Qt's stream
// would store as PNG files, and the pixels a captured document holds (StoredPixels), which go
// in as the PNG file's bytes. An image that Qt's writer keeps in a form of its own is left to
// Qt's writer. The value is kept as given, its images implicitly shared: nothing may write into
// its pixels until the writing has ended. Runs on any one thread.

#include "document/PngBandWriter.h"

#include <QVariant>
#include <QVector>

#include <atomic>

class QDataStream;

class DocumentWriter {
public:
    explicit DocumentWriter(const QVariant& document);

    // Why encodePictures() failed, when it was not cancelled.
    enum Failure {
        NoFailure,
        ShortOfMemory,
        // A picture that the document keeps as a byte array (pixels at their own depth) whose
        // PNG file would be larger than a byte array holds: no reader could read it back.
        PictureTooLarge,
    };
    // What one byte array holds (Qt's limit, less its header).
    static constexpr qint64 maxByteArrayFile = 0x7FFFFFFF - 64;

    // The work that encodePictures() counts in `done`.
    qint64 workBytes() const;
    // Compresses every picture, on `threads` threads (0: one a core). False when cancelled, or
    // when it failed (`failure` then says why). Throws nothing.
    bool encodePictures(const std::atomic<bool>* cancel = nullptr, std::atomic<qint64>* done = nullptr,
                        Failure* failure = nullptr, int threads = 0);
    // The value, once its pictures are compressed. False when cancelled or when the stream
    // failed.
    bool write(QDataStream& out, const std::atomic<bool>* cancel = nullptr) const;

private:
    // Walks the value in the order Qt's stream writes it: with a stream it writes, without one
    // it collects the pictures. `picture` counts the pictures met.
    bool visit(const QVariant& value, QDataStream* out, int& picture, const std::atomic<bool>* cancel);

    QVariant m_document;
    QVector<PngBandWriter::Picture> m_pictures;
    // Per picture: whether the document keeps it as a byte array, which has a size to write
    // ahead of the file and an upper bound.
    QVector<bool> m_inByteArray;
    PngBandWriter::Files m_files;
};
