#include "document/PngBandWriter.h"

#include <QColorSpace>
#include <QDataStream>
#include <QThread>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// A band is as many rows as take about this many bytes: small enough that the threads share
// a picture evenly and a cancel is seen soon, large enough that the per-band costs (a flush
// marker, a fresh compressor state) do not count.
constexpr qint64 kBandBytes = 256 * 1024;
constexpr int kPngFilterPaeth = 4;

int bytesPerPixel(PngBandWriter::Layout layout)
{
    switch (layout) {
    case PngBandWriter::Bgra8ToRgba: return 4;
    case PngBandWriter::Bgrx8ToRgb: return 3;
    case PngBandWriter::Grey8: return 1;
    case PngBandWriter::Bgra16ToRgba16: return 8;
    }
    return 0;
}

// A row as the file holds it: the filter byte, then the filtered samples.
qint64 fileRowBytes(const PngBandWriter::Picture& picture)
{
    return 1 + qint64(picture.width) * bytesPerPixel(picture.layout);
}

// The samples of one row in the file's order.
template <PngBandWriter::Layout L>
void toFileOrder(const uchar* from, uchar* to, int width);

template <>
void toFileOrder<PngBandWriter::Bgra8ToRgba>(const uchar* from, uchar* to, int width)
{
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
    }
}

template <>
void toFileOrder<PngBandWriter::Bgrx8ToRgb>(const uchar* from, uchar* to, int width)
{
    for (int x = 0; x < width; ++x, from += 4, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

template <>
void toFileOrder<PngBandWriter::Grey8>(const uchar* from, uchar* to, int width)
{
    std::memcpy(to, from, std::size_t(width));
}

template <>
void toFileOrder<PngBandWriter::Bgra16ToRgba16>(const uchar* from, uchar* to, int width)
{
    const auto* samples = reinterpret_cast<const quint16*>(from);
    for (int x = 0; x < width; ++x, samples += 4, to += 8) {
        const quint16 rgba[4] = {samples[2], samples[1], samples[0], samples[3]};
        for (int c = 0; c < 4; ++c) {
            to[2 * c] = uchar(rgba[c] >> 8);
            to[2 * c + 1] = uchar(rgba[c]);
        }
    }
}

// PNG's Paeth predictor: of the left, upper and upper-left samples, the one nearest to
// left + upper - upper-left.
inline int paeth(int left, int up, int upLeft)
{
    const int toLeft = std::abs(up - upLeft);
    const int toUp = std::abs(left - upLeft);
    const int toUpLeft = std::abs(left + up - 2 * upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return left;
    return toUp <= toUpLeft ? up : upLeft;
}

// The rows of a band in the file's order, each predicted from its neighbours by PNG's Paeth
// filter, which suits photographs best of the five for its cost; the band's first row is
// predicted from the picture's row above it, as a reader will. libpng filters only inside its
// own sequential writer, so the bands filter their rows themselves. `raw` holds two rows.
template <PngBandWriter::Layout L>
void filterRows(const PngBandWriter::Picture& picture, int first, int rows, uchar* raw, uchar* to)
{
    const int bpp = bytesPerPixel(L);
    const qint64 rowBytes = fileRowBytes(picture) - 1;
    uchar* row = raw;
    uchar* above = raw + rowBytes;
    if (first > 0)
        toFileOrder<L>(picture.data + qint64(first - 1) * picture.bytesPerLine, above, picture.width);
    else
        std::memset(above, 0, std::size_t(rowBytes));
    for (int y = first; y < first + rows; ++y, to += rowBytes + 1) {
        toFileOrder<L>(picture.data + qint64(y) * picture.bytesPerLine, row, picture.width);
        to[0] = kPngFilterPaeth;
        uchar* filtered = to + 1;
        const qint64 leading = std::min<qint64>(bpp, rowBytes);
        for (qint64 i = 0; i < leading; ++i)
            filtered[i] = uchar(row[i] - above[i]);
        for (qint64 i = bpp; i < rowBytes; ++i)
            filtered[i] = uchar(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
        std::swap(row, above);
    }
}

void filterBand(const PngBandWriter::Picture& picture, int first, int rows, uchar* raw, uchar* to)
{
    switch (picture.layout) {
    case PngBandWriter::Bgra8ToRgba:
        filterRows<PngBandWriter::Bgra8ToRgba>(picture, first, rows, raw, to);
        break;
    case PngBandWriter::Bgrx8ToRgb:
        filterRows<PngBandWriter::Bgrx8ToRgb>(picture, first, rows, raw, to);
        break;
    case PngBandWriter::Grey8:
        filterRows<PngBandWriter::Grey8>(picture, first, rows, raw, to);
        break;
    case PngBandWriter::Bgra16ToRgba16:
        filterRows<PngBandWriter::Bgra16ToRgba16>(picture, first, rows, raw, to);
        break;
    }
}

struct Band {
    int picture = 0;
    int first = 0;
    int rows = 0;
    bool last = false;
};

// One band deflated: bytes that continue the picture's zlib stream.
struct Packed {
    std::vector<uchar> bytes;
    uLong adler = 0;
    qint64 length = 0;
};

// What one thread keeps from band to band.
class Compressor {
public:
    Compressor() { m_ready = deflateInit2(&m_stream, PngBandWriter::compressionLevel, Z_DEFLATED,
                                          -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Compressor()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // False when memory ran short. Throws nothing.
    bool pack(const PngBandWriter::Picture& picture, const Band& band, Packed& packed)
    {
        if (!m_ready)
            return false;
        try {
            const qint64 rowBytes = fileRowBytes(picture);
            const qint64 length = rowBytes * band.rows;
            m_raw.resize(std::size_t(rowBytes) * 2);
            m_filtered.resize(std::size_t(length));
            filterBand(picture, band.first, band.rows, m_raw.data(), m_filtered.data());
            packed.adler = adler32(adler32(0, nullptr, 0), m_filtered.data(), uInt(length));
            packed.length = length;

            if (deflateReset(&m_stream) != Z_OK)
                return false;
            // The bound holds a finished stream; a flushed one ends with a few bytes more.
            m_out.resize(deflateBound(&m_stream, uLong(length)) + 64);
            m_stream.next_in = m_filtered.data();
            m_stream.avail_in = uInt(length);
            m_stream.next_out = m_out.data();
            m_stream.avail_out = uInt(m_out.size());
            // Every band but the picture's last stops on a byte boundary with the stream open, so
            // that the next band's bytes continue it.
            const int flush = band.last ? Z_FINISH : Z_SYNC_FLUSH;
            for (;;) {
                const int result = deflate(&m_stream, flush);
                if (result == Z_STREAM_ERROR)
                    return false;
                const bool finished = band.last ? result == Z_STREAM_END
                                                : m_stream.avail_in == 0 && m_stream.avail_out > 0;
                if (finished)
                    break;
                const std::size_t used = m_out.size() - m_stream.avail_out;
                m_out.resize(m_out.size() * 2);
                m_stream.next_out = m_out.data() + used;
                m_stream.avail_out = uInt(m_out.size() - used);
            }
            const std::size_t size = m_out.size() - m_stream.avail_out;
            packed.bytes.assign(m_out.begin(), m_out.begin() + std::ptrdiff_t(size));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    std::vector<uchar> m_raw;
    std::vector<uchar> m_filtered;
    std::vector<uchar> m_out;
};

// Where libpng's bytes go: a byte array (the chunks ahead of the pixels) or the project's
// stream (the file as it is written).
struct Sink {
    QByteArray* bytes = nullptr;
    QDataStream* stream = nullptr;
    bool failed = false;
};

void sinkWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (sink->failed)
        return;
    if (sink->stream) {
        sink->failed = sink->stream->writeRawData(reinterpret_cast<const char*>(data), int(length)) != int(length);
        return;
    }
    try {
        sink->bytes->append(reinterpret_cast<const char*>(data), int(length));
    } catch (const std::bad_alloc&) {
        sink->failed = true;
    }
}

void sinkFlush(png_structp) {}

void ignoreWarning(png_structp, png_const_charp) {}

int colourType(PngBandWriter::Layout layout)
{
    switch (layout) {
    case PngBandWriter::Bgra8ToRgba:
    case PngBandWriter::Bgra16ToRgba16:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    case PngBandWriter::Bgrx8ToRgb:
        return PNG_COLOR_TYPE_RGB;
    case PngBandWriter::Grey8:
        return PNG_COLOR_TYPE_GRAY;
    }
    return PNG_COLOR_TYPE_RGB_ALPHA;
}

// Latin-1 text without control characters goes in a plain text chunk; anything else as UTF-8.
bool plainText(const QString& value)
{
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u > 0xFF || (u < 0x20 && u != '\n') || (u > 0x7E && u < 0xA0))
            return false;
    }
    return true;
}

// The start of the picture's PNG file, through libpng: the signature, the header and the
// chunks Qt's writer keeps. False when libpng refused or memory ran short.
bool writeHead(const PngBandWriter::Picture& picture, QByteArray& out)
{
    // Everything that needs destroying is made before the jump point: libpng leaves by longjmp.
    std::vector<QByteArray> textBytes;
    std::vector<png_text> texts;
    try {
        out.clear();
        for (const auto& entry : picture.text) {
            const bool plain = plainText(entry.second);
            textBytes.push_back(entry.first.left(79).toLatin1());
            textBytes.push_back(plain ? entry.second.toLatin1() : entry.second.toUtf8());
        }
        texts.resize(picture.text.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < picture.text.size(); ++i) {
        png_text& text = texts[std::size_t(i)];
        std::memset(&text, 0, sizeof text);
        const QByteArray& key = textBytes[std::size_t(2 * i)];
        const QByteArray& value = textBytes[std::size_t(2 * i + 1)];
        text.key = const_cast<char*>(key.constData());
        text.text = const_cast<char*>(value.constData());
        if (plainText(picture.text[i].second)) {
            text.compression = PNG_TEXT_COMPRESSION_NONE;
            text.text_length = std::size_t(value.size());
        } else {
            text.compression = PNG_ITXT_COMPRESSION_NONE;
            text.itxt_length = std::size_t(value.size());
            text.lang = const_cast<char*>("");
            text.lang_key = const_cast<char*>(key.constData());
        }
    }
    Sink sink;
    sink.bytes = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_benign_errors(png, 1);
    png_set_write_fn(png, &sink, sinkWrite, sinkFlush);
    const int depth = picture.layout == PngBandWriter::Bgra16ToRgba16 ? 16 : 8;
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), depth,
                 colourType(picture.layout), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!picture.iccProfile.isEmpty())
        png_set_iCCP(png, info, "Custom",
                     PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(picture.iccProfile.constData()),
                     png_uint_32(picture.iccProfile.size()));
    if (!picture.offset.isNull())
        png_set_oFFs(png, info, picture.offset.x(), picture.offset.y(), PNG_OFFSET_PIXEL);
    if (picture.dotsPerMeterX > 0 || picture.dotsPerMeterY > 0)
        png_set_pHYs(png, info, png_uint_32(std::max(0, picture.dotsPerMeterX)),
                     png_uint_32(std::max(0, picture.dotsPerMeterY)), PNG_RESOLUTION_METER);
    if (!texts.empty())
        png_set_text(png, info, texts.data(), int(texts.size()));
    png_write_info(png, info);
    png_destroy_write_struct(&png, &info);
    return !sink.failed;
}

// The zlib header: deflate with a 32 KiB window at a fast level, its check bits set.
const png_byte kZlibHeader[2] = {0x78, 0x5E};
// A chunk's length, type and check around its data.
constexpr qint64 kChunkFrame = 12;

} // namespace

qint64 PngBandWriter::Files::fileSize(int picture) const
{
    const File& file = m_files[std::size_t(picture)];
    qint64 size = qint64(file.head.size()) + qint64(sizeof kZlibHeader) + 4 + kChunkFrame;
    for (const std::vector<uchar>& band : file.bands)
        size += qint64(band.size()) + kChunkFrame;
    return size;
}

// The bands go in as the data chunks of one zlib stream (its header ahead of the first, the
// combined checksum after the last), then the end chunk.
bool PngBandWriter::Files::write(int picture, QDataStream& out, const std::atomic<bool>* cancel) const
{
    const File& file = m_files[std::size_t(picture)];
    if (out.writeRawData(file.head.constData(), file.head.size()) != file.head.size())
        return false;
    Sink sink;
    sink.stream = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (!png)
        return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_set_write_fn(png, &sink, sinkWrite, sinkFlush);
    const png_byte check[4] = {png_byte(file.adler >> 24), png_byte(file.adler >> 16), png_byte(file.adler >> 8),
                               png_byte(file.adler)};
    static const png_byte idat[5] = "IDAT";
    const std::size_t count = file.bands.size();
    for (std::size_t i = 0; i < count && !sink.failed; ++i) {
        if (cancel && cancel->load()) {
            png_destroy_write_struct(&png, nullptr);
            return false;
        }
        const std::vector<uchar>& band = file.bands[i];
        const bool first = i == 0;
        const bool last = i + 1 == count;
        const std::size_t length = band.size() + (first ? sizeof kZlibHeader : 0) + (last ? sizeof check : 0);
        png_write_chunk_start(png, idat, png_uint_32(length));
        if (first)
            png_write_chunk_data(png, kZlibHeader, sizeof kZlibHeader);
        png_write_chunk_data(png, band.data(), band.size());
        if (last)
            png_write_chunk_data(png, check, sizeof check);
        png_write_chunk_end(png);
    }
    static const png_byte iend[5] = "IEND";
    if (!sink.failed)
        png_write_chunk(png, iend, nullptr, 0);
    png_destroy_write_struct(&png, nullptr);
    return !sink.failed;
}

bool PngBandWriter::fromImage(const QImage& image, Picture& picture)
{
    if (image.isNull())
        return false;
    switch (image.format()) {
    case QImage::Format_ARGB32:
        picture.layout = Bgra8ToRgba;
        break;
    case QImage::Format_RGB32:
        picture.layout = Bgrx8ToRgb;
        break;
    case QImage::Format_Grayscale8:
        picture.layout = Grey8;
        break;
    case QImage::Format_Indexed8:
        if (!image.isGrayscale())
            return false;
        picture.layout = Grey8;
        break;
    default:
        return false;
    }
    picture.width = image.width();
    picture.height = image.height();
    picture.data = image.constBits();
    picture.bytesPerLine = image.bytesPerLine();
    picture.dotsPerMeterX = image.dotsPerMeterX();
    picture.dotsPerMeterY = image.dotsPerMeterY();
    picture.offset = image.offset();
    const QColorSpace colours = image.colorSpace();
    picture.iccProfile = colours.isValid() ? colours.iccProfile() : QByteArray();
    picture.text.clear();
    for (const QString& key : image.textKeys())
        if (!key.isEmpty())
            picture.text.append({key, image.text(key)});
    return true;
}

qint64 PngBandWriter::workBytes(const QVector<Picture>& pictures)
{
    qint64 bytes = 0;
    for (const Picture& picture : pictures)
        bytes += fileRowBytes(picture) * picture.height;
    return bytes;
}

bool PngBandWriter::encode(const QVector<Picture>& pictures, Files& files, const std::atomic<bool>* cancel,
                           std::atomic<qint64>* done, int threads)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    files.m_files.clear();
    try {
        std::vector<Band> bands;
        std::vector<std::size_t> firstBands;
        for (int p = 0; p < pictures.size(); ++p) {
            const Picture& picture = pictures[p];
            if (picture.width <= 0 || picture.height <= 0 || !picture.data)
                return false;
            firstBands.push_back(bands.size());
            const int rows = int(std::max<qint64>(1, kBandBytes / fileRowBytes(picture)));
            for (int first = 0; first < picture.height; first += rows)
                bands.push_back({p, first, std::min(rows, picture.height - first), first + rows >= picture.height});
        }
        firstBands.push_back(bands.size());

        std::vector<Packed> packed(bands.size());
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        // Each thread takes the next band until none is left; the calling thread is one of them.
        // Nothing leaves a thread by an exception: a shortage ends the work as a failure.
        const auto work = [&]() noexcept {
            try {
                Compressor compressor;
                for (;;) {
                    const std::size_t i = next.fetch_add(1);
                    if (i >= bands.size() || failed.load() || cancelled())
                        return;
                    const Band& band = bands[i];
                    if (!compressor.pack(pictures[band.picture], band, packed[i])) {
                        failed = true;
                        return;
                    }
                    if (done)
                        done->fetch_add(packed[i].length);
                }
            } catch (...) {
                failed = true;
            }
        };
        const int wanted = threads > 0 ? threads : std::max(1, QThread::idealThreadCount());
        const int count = int(std::min<std::size_t>(std::size_t(wanted), bands.size()));
        std::vector<std::thread> workers;
        try {
            workers.reserve(std::size_t(std::max(0, count - 1)));
            for (int t = 1; t < count; ++t)
                workers.emplace_back(work);
        } catch (const std::exception&) {
            // fewer threads do the same work
        }
        work();
        for (std::thread& worker : workers)
            worker.join();
        if (cancelled())
            return false;
        if (failed)
            return false;

        std::vector<Files::File> made(std::size_t(pictures.size()));
        for (int p = 0; p < pictures.size(); ++p) {
            Files::File& file = made[std::size_t(p)];
            if (!writeHead(pictures[p], file.head))
                return false;
            const std::size_t first = firstBands[std::size_t(p)];
            const std::size_t end = firstBands[std::size_t(p) + 1];
            uLong adler = adler32(0, nullptr, 0);
            file.bands.reserve(end - first);
            for (std::size_t i = first; i < end; ++i) {
                adler = adler32_combine(adler, packed[i].adler, z_off_t(packed[i].length));
                file.bands.push_back(std::move(packed[i].bytes));
            }
            file.adler = quint32(adler);
        }
        files.m_files = std::move(made);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
