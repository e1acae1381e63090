#pragma once
// The chunks of PNG files as they stand in bytes: of a file, or of each PNG file found inside
// other bytes (a project's pictures).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

struct PngChunk {
    QString type;
    QByteArray data;
};

// The chunks of the PNG file that starts at `at`, up to its end chunk; empty when no PNG file
// starts there.
inline QList<PngChunk> pngChunksAt(const QByteArray& bytes, int at = 0)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    QList<PngChunk> chunks;
    if (bytes.mid(at, 8) != signature)
        return chunks;
    qint64 place = at + 8;
    while (place + 12 <= bytes.size()) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + place);
        const qint64 length = qint64(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (place + 12 + length > bytes.size())
            break;
        PngChunk chunk{QString::fromLatin1(bytes.mid(int(place) + 4, 4)), bytes.mid(int(place) + 8, int(length))};
        chunks.append(chunk);
        if (chunk.type == QLatin1String("IEND"))
            break;
        place += 12 + length;
    }
    return chunks;
}

inline QStringList pngChunkTypes(const QByteArray& file)
{
    QStringList types;
    for (const PngChunk& chunk : pngChunksAt(file))
        types << chunk.type;
    return types;
}

// Every PNG file inside the bytes, each as its chunks.
inline QList<QList<PngChunk>> pngFilesWithin(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    QList<QList<PngChunk>> files;
    for (int at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 8))
        files.append(pngChunksAt(bytes, at));
    return files;
}

} // namespace testsupport
