#pragma once
// Writes a document value into a data stream as Qt's stream writes a QVariant, with its pictures
// compressed beforehand on several threads at once (PngBandWriter): the images Qt's stream
// would store as PNG files, and the pixels a captured document holds (StoredPixels), which go
// in as the PNG file's bytes. An image that Qt's writer keeps in a form of its own is left to
// Qt's writer. The value is kept as given, its images implicitly shared: nothing may write into
// its pixels until the writing has ended. Runs on any one thread.

#include "document/PngBandWriter.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

#include <atomic>

class QDataStream;

class DocumentWriter {
public:
    explicit DocumentWriter(const QVariant& document);

    // The work that encodePictures() counts in `done`.
    qint64 workBytes() const;
    // Compresses every picture, on `threads` threads (0: one a core). False when cancelled, or
    // when memory ran short (`failure` then says so).
    bool encodePictures(const std::atomic<bool>* cancel = nullptr, std::atomic<qint64>* done = nullptr,
                        QString* failure = nullptr, int threads = 0);
    // The value, once its pictures are compressed. False when cancelled or when the stream
    // failed.
    bool write(QDataStream& out, const std::atomic<bool>* cancel = nullptr) const;

private:
    // Walks the value in the order Qt's stream writes it: with a stream it writes, without one
    // it collects the pictures. `picture` counts the pictures met.
    bool visit(const QVariant& value, QDataStream* out, int& picture, const std::atomic<bool>* cancel);

    QVariant m_document;
    QVector<PngBandWriter::Picture> m_pictures;
    QVector<QByteArray> m_files;
};
