#pragma once
// An image's pixels taken for a project as they are, to be written as a PNG file by the
// project's writer on its own threads (DocumentWriter): a document captured on the window's
// thread holds these where a finished document holds the PNG file's bytes.

#include <QMetaType>
#include <QtGlobal>

#include <memory>

struct StoredPixels {
    // 8 or 16 bits a sample; four interleaved samples B, G, R, A, as the image holds them.
    int depth = 8;
    int width = 0;
    int height = 0;
    qint64 bytesPerLine = 0;
    const uchar* data = nullptr;
    // Keeps the pixels alive while the writer reads them; empty for memory that lives as long as
    // the program (a host's).
    std::shared_ptr<const void> keeper;
};

Q_DECLARE_METATYPE(StoredPixels)
