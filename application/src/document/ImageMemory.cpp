#include "document/ImageMemory.h"

#include "document/GmModel.h"
#include "document/KsSourceImage.h"
#include "document/Prompt.h"
#include "document/Texts.h"
#include "engine/CommandHooks.h"

#include "platform/clock.h"
#include "platform/memory.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <limits>

namespace imagememory {

namespace {

// A display pixmap holds a copy of the 8-bit pixels of its own.
constexpr quint64 kPixmap = 4;
// The engine's status image, its snapshot for painting, the highlight image and its snapshot:
// one byte a working pixel each.
constexpr quint64 kStatus = 4;

std::atomic<qint64> g_availableForTests{-1};

quint64 bytesFor(qint64 width, qint64 height, quint64 perPixel)
{
    if (width <= 0 || height <= 0)
        return 0;
    const quint64 pixels = quint64(width) * quint64(height);
    const quint64 most = std::numeric_limits<quint64>::max();
    return pixels > most / perPixel ? most : pixels * perPixel;
}

quint64 sum(quint64 a, quint64 b)
{
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max() : a + b;
}

qint64 workingPixels(qint64 width, qint64 height, int divisor)
{
    return ((width + divisor - 1) / divisor) * ((height + divisor - 1) / divisor);
}

quint64 workingBytes(qint64 width, qint64 height, int divisor)
{
    // At divisor 1 the working image is the display image itself.
    return bytesFor(workingPixels(width, height, divisor), 1, kStatus + (divisor > 1 ? 4 + kPixmap : 0));
}

Held heldAs(const KsSourceImage& image)
{
    const bool wide = image.masterKind() == KsSourceImage::Master16Bit;
    if (image.isBorrowed())
        return wide ? Held::Borrowed16Bit : Held::Borrowed8Bit;
    return wide ? Held::Own16Bit : Held::Own8Bit;
}

// Threads that start beside the running ones once an image of width x height is open: the
// engine's worker and the web checks' two lookups, and those of finding its edges at their
// most, late in the analysis: the thread of the colour levels and the width map's beside the
// segmentation's flood, the levels' floods (one a processor, up to the seven levels), and
// their helpers on the largest level (one for each 32K of its colours, which are no more than
// the working pixels, up to one a processor).
unsigned threadsFor(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return 3;
    const qint64 processors = qint64(platform::processorCount());
    const qint64 pixels = workingPixels(width, height, GmModel::divisorForPixelCount(width * height));
    const qint64 floods = std::min<qint64>(processors, 7);
    const qint64 helpers = std::min<qint64>(processors, pixels / 32768 + 1);
    return unsigned(3 + 2 + floods + helpers);
}

QString amount(quint64 bytes)
{
    return QLocale().formattedDataSize(qint64(qMin<quint64>(bytes, quint64(std::numeric_limits<qint64>::max()))), 1,
                                       QLocale::DataSizeTraditionalFormat);
}

} // namespace

quint64 toHold(qint64 width, qint64 height, Held held)
{
    switch (held) {
    case Held::Own16Bit:
        return bytesFor(width, height, 8 + 4 + kPixmap);
    case Held::Own8Bit:
    case Held::Borrowed16Bit:
        return bytesFor(width, height, 4 + kPixmap);
    case Held::Borrowed8Bit:
        break;
    }
    return bytesFor(width, height, kPixmap);
}

quint64 toWork(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return workingBytes(width, height, GmModel::divisorForPixelCount(width * height));
}

quint64 toOpen(qint64 width, qint64 height, Held held)
{
    const quint64 image = toHold(width, height, held);
    return sum(sum(image, image), toWork(width, height));
}

quint64 givenBack()
{
    const GmModel* model = GmModel::instance();
    const KsSourceImage* source = model ? model->source() : nullptr;
    if (!source || !source->isValid())
        return 0;
    const qint64 width = source->width();
    const qint64 height = source->height();
    quint64 bytes = workingBytes(width, height, model->resolution());
    // A host's launch keeps its images across the close, for the hand-back.
    if (CommandHooks::launchKeepsImages())
        return bytes;
    for (const KsSourceImage* image : {source, static_cast<const KsSourceImage*>(model->output())})
        if (image && image->isValid() && !CommandHooks::heldByLaunch(image))
            bytes = sum(bytes, toHold(width, height, heldAs(*image)));
    return bytes;
}

quint64 available(qint64 width, qint64 height)
{
    const qint64 figure = g_availableForTests.load();
    return figure >= 0 ? quint64(figure) : quint64(platform::availableMemoryBeside(threadsFor(width, height)));
}

void setAvailableForTests(qint64 bytes)
{
    g_availableForTests.store(bytes < 0 ? -1 : bytes);
}

Shortage weigh(qint64 width, qint64 height, quint64 needed)
{
    const qint64 figure = g_availableForTests.load();
    // Beside the open document no thread of the new image runs yet.
    const quint64 now = figure >= 0 ? quint64(figure) : quint64(platform::availableMemory());
    const quint64 beside = needed - qMin(needed, toWork(width, height));
    const quint64 once = sum(available(width, height), givenBack());
    const bool fitsBeside = beside <= now;
    const bool fitsOnce = needed <= once;
    if (fitsBeside && fitsOnce)
        return Shortage();
    // The figure that fell short, the smaller where both did.
    const quint64 left = fitsBeside ? once : fitsOnce ? now : qMin(now, once);
    return {width, height, needed, left, false};
}

Shortage allocationFailed(qint64 width, qint64 height, quint64 needed)
{
    return {width, height, qMax<quint64>(needed, 1), 0, true};
}

void tell(const QString& fileName, const Shortage& shortage, QWidget* parent)
{
    qWarning("Not enough memory to open %s (%lld x %lld pixels, about %llu bytes): %s", qUtf8Printable(fileName),
             static_cast<long long>(shortage.width), static_cast<long long>(shortage.height),
             static_cast<unsigned long long>(shortage.needed),
             shortage.allocationFailed ? "an allocation failed"
                                       : qUtf8Printable(QStringLiteral("%1 bytes available").arg(shortage.available)));
    // One call of arg: a path may hold "%2" itself.
    const QString width = QString::number(shortage.width);
    const QString height = QString::number(shortage.height);
    const QString text =
        shortage.allocationFailed
            ? QCoreApplication::translate("ImageMemory",
                                          "Sorry - not enough memory to open file %1\n\nThe image has %2 x %3 pixels: "
                                          "opening it takes about %4 of memory, more than the system could give.")
                  .arg(fileName, width, height, amount(shortage.needed))
        : shortage.available == 0
            ? QCoreApplication::translate("ImageMemory",
                                          "Sorry - not enough memory to open file %1\n\nThe image has %2 x %3 pixels: "
                                          "opening it takes about %4 of memory, more than the system has available.")
                  .arg(fileName, width, height, amount(shortage.needed))
            : QCoreApplication::translate("ImageMemory",
                                          "Sorry - not enough memory to open file %1\n\nThe image has %2 x %3 pixels: "
                                          "opening it takes about %4 of memory, and %5 is available.")
                  .arg(fileName, width, height, amount(shortage.needed), amount(shortage.available));
    Prompt::warning(parent, productName(), text);
}

bool fits(const QString& fileName, qint64 width, qint64 height, quint64 needed, QWidget* parent)
{
    const Shortage shortage = weigh(width, height, needed);
    if (!shortage.isSet())
        return true;
    tell(fileName, shortage, parent);
    return false;
}

} // namespace imagememory
