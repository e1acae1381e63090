#include "document/SourceImageFiles.h"

#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace sourceimagefiles {

namespace {

bool startsWith(const std::string& path, const unsigned char* signature, std::size_t length)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(length);
    if (!in.read(head.data(), std::streamsize(length)))
        return false;
    return std::memcmp(head.data(), signature, length) == 0;
}

// Photographs (16-bit ones above all) defeat deflate's string matching: it costs several times
// the time for a few per cent of size. Runs of equal bytes (flat or transparent areas) are
// still found, after the left-neighbour difference that suits photographs.
constexpr int kPngLevel = 1;

// Whether libpng takes the profile as the iCCP of an RGBA file: it refuses one it finds wrong
// (another colour space, a damaged tag table, a known faulty sRGB profile) with an error that
// would end the whole write. Each libpng call that may jump back sits in a function that holds
// nothing with a destructor.
bool pngTakesProfile(png_structp png, png_infop info, const std::vector<std::uint8_t>& profile)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile.data(), png_uint_32(profile.size()));
    return png_get_valid(png, info, PNG_INFO_iCCP) != 0;
}

void ignorePngMessage(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

bool pngAcceptsProfile(const std::vector<std::uint8_t>& profile)
{
    if (profile.empty() || profile.size() > PNG_UINT_31_MAX)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ignorePngMessage, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool taken = info && pngTakesProfile(png, info, profile);
    png_destroy_write_struct(&png, &info);
    return taken;
}

std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void silentCms(cmsContext, cmsUInt32Number, const char*) {}

struct CmsContextCloser {
    void operator()(void* context) const { cmsDeleteContext(static_cast<cmsContext>(context)); }
};
struct CmsProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
struct CmsTransformCloser {
    void operator()(void* transform) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform)); }
};

// Little CMS reads the profile and can turn its colours into sRGB: what a colour-managed
// reader does with it. Its own context keeps it off any other thread's and silent.
bool cmsReadsRgbProfile(const std::vector<std::uint8_t>& profile)
{
    const std::unique_ptr<void, CmsContextCloser> context(cmsCreateContext(nullptr, nullptr));
    if (!context)
        return false;
    cmsContext c = static_cast<cmsContext>(context.get());
    cmsSetLogErrorHandlerTHR(c, silentCms);
    const std::unique_ptr<void, CmsProfileCloser> opened(
        cmsOpenProfileFromMemTHR(c, profile.data(), cmsUInt32Number(profile.size())));
    if (!opened)
        return false;
    cmsHPROFILE p = static_cast<cmsHPROFILE>(opened.get());
    if (cmsGetColorSpace(p) != cmsSigRgbData)
        return false;
    const std::unique_ptr<void, CmsProfileCloser> srgb(cmsCreate_sRGBProfileTHR(c));
    if (!srgb)
        return false;
    const std::unique_ptr<void, CmsTransformCloser> transform(
        cmsCreateTransformTHR(c, p, TYPE_RGB_16, static_cast<cmsHPROFILE>(srgb.get()), TYPE_RGB_16,
                              INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    return transform != nullptr;
}

// A name libpng takes as a chunk keyword: 1 to 79 printable Latin-1 characters, no spaces at
// either end nor two in a row.
std::string pngProfileName(const std::string& name)
{
    std::string kept;
    for (unsigned char c : name) {
        const bool printable = (c >= 32 && c <= 126) || c >= 161;
        if (!printable || (c == ' ' && (kept.empty() || kept.back() == ' ')))
            continue;
        kept += char(c);
    }
    while (!kept.empty() && kept.back() == ' ')
        kept.pop_back();
    if (kept.size() > 79)
        kept.resize(79);
    return kept.empty() ? std::string("ICC profile") : kept;
}

// libpng reports an error by jumping back to the setjmp of the call that met it. Each call
// into libpng therefore runs in a function of its own that sets the jump first and holds
// nothing with a destructor, and the callbacks never throw: the jump skips no C++ clean-up.
// The reason waits in the encoder and is thrown once the jump has landed.
class PngEncoder {
public:
    explicit PngEncoder(std::ostream& out) : m_out(out)
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_info) {
            png_destroy_write_struct(&m_png, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(m_png, this, onWrite, onFlush);
    }
    ~PngEncoder() { png_destroy_write_struct(&m_png, &m_info); }
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Rows of B, G, R, A samples go out as R, G, B, A (16-bit ones big-endian, as PNG holds
    // them) through one row buffer.
    template <typename Sample>
    void write(const Pixels<Sample>& from, const ColourDescription& colours)
    {
        if (from.width <= 0 || from.height <= 0 || !from.data)
            throw std::invalid_argument("no pixels to write as PNG");
        const bool profile = usableIccProfile(colours.iccProfile);
        const std::string name = pngProfileName(colours.iccName);
        std::vector<png_byte> row(std::size_t(from.width) * 4 * sizeof(Sample));
        if (!start(from.width, from.height, 8 * int(sizeof(Sample))) || !describe(colours, profile, name.c_str())
            || !writeInfo())
            fail();
        for (int y = 0; y < from.height; ++y) {
            const Sample* s = reinterpret_cast<const Sample*>(
                reinterpret_cast<const std::uint8_t*>(from.data) + std::int64_t(y) * from.bytesPerLine);
            toFileOrder(s, row.data(), from.width);
            if (!writeRow(row.data()))
                fail();
        }
        if (!end())
            fail();
    }

    // One pixel, the values as the raw sRGB, gAMA and cHRM chunks any program may write, in
    // the order libpng writes them; nothing of them is checked.
    void writeRawChunks(const ColourDescription& colours)
    {
        png_byte gama[4] = {};
        png_byte chrm[32] = {};
        const png_byte srgb[1] = {png_byte(colours.srgbIntent)};
        png_save_uint_32(gama, colours.gamma);
        for (std::size_t i = 0; i < colours.chromaticities.size(); ++i)
            png_save_uint_32(chrm + 4 * i, colours.chromaticities[i]);
        const png_byte pixel[4] = {0, 0, 0, 255};
        if (!start(1, 1, 8) || !writeInfo()
            || !rawChunk(colours.gamma > 0, "gAMA", gama, sizeof gama)
            || !rawChunk(colours.srgbIntent >= 0, "sRGB", srgb, sizeof srgb)
            || !rawChunk(colours.hasChromaticities, "cHRM", chrm, sizeof chrm) || !writeRow(pixel) || !end())
            fail();
    }

private:
    bool rawChunk(bool wanted, const char* type, const png_byte* data, std::size_t length)
    {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        if (wanted)
            png_write_chunk(m_png, reinterpret_cast<png_const_bytep>(type), data, length);
        return true;
    }

    static void toFileOrder(const std::uint8_t* s, png_byte* d, int width)
    {
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    }
    static void toFileOrder(const std::uint16_t* s, png_byte* d, int width)
    {
        for (int x = 0; x < width; ++x, s += 4, d += 8) {
            const std::uint16_t rgba[4] = {s[2], s[1], s[0], s[3]};
            for (int c = 0; c < 4; ++c) {
                d[2 * c] = png_byte(rgba[c] >> 8);
                d[2 * c + 1] = png_byte(rgba[c] & 0xFF);
            }
        }
    }

    bool start(int width, int height, int depth)
    {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        // PNG holds up to 2^31 - 1 pixels a side; libpng's own limit (a million) is for readers.
        png_set_user_limits(m_png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_set_compression_level(m_png, kPngLevel);
        png_set_compression_strategy(m_png, Z_RLE);
        png_set_compression_window_bits(m_png, 15);
        png_set_filter(m_png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_IHDR(m_png, m_info, png_uint_32(width), png_uint_32(height), depth, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        return true;
    }

    // A profile says everything the other chunks would; they go only where there is none.
    bool describe(const ColourDescription& colours, bool profile, const char* name)
    {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        if (profile) {
            png_set_iCCP(m_png, m_info, name, PNG_COMPRESSION_TYPE_BASE, colours.iccProfile.data(),
                         png_uint_32(colours.iccProfile.size()));
            return true;
        }
        if (colours.gamma > 0)
            png_set_gAMA_fixed(m_png, m_info, png_fixed_point(colours.gamma));
        if (colours.hasChromaticities) {
            const auto& c = colours.chromaticities;
            png_set_cHRM_fixed(m_png, m_info, png_fixed_point(c[0]), png_fixed_point(c[1]), png_fixed_point(c[2]),
                               png_fixed_point(c[3]), png_fixed_point(c[4]), png_fixed_point(c[5]),
                               png_fixed_point(c[6]), png_fixed_point(c[7]));
        }
        if (colours.srgbIntent >= 0)
            png_set_sRGB(m_png, m_info, colours.srgbIntent);
        return true;
    }

    bool writeInfo()
    {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_write_info(m_png, m_info);
        return true;
    }

    bool writeRow(png_const_bytep row)
    {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_write_row(m_png, row);
        return true;
    }

    bool end()
    {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_write_end(m_png, m_info);
        return true;
    }

    [[noreturn]] void fail() const
    {
        throw std::runtime_error(std::string("cannot write the PNG file: ") + (m_reason[0] ? m_reason : "libpng failed"));
    }

    static void onError(png_structp png, png_const_charp message)
    {
        auto* self = static_cast<PngEncoder*>(png_get_error_ptr(png));
        std::snprintf(self->m_reason, sizeof self->m_reason, "%s", message ? message : "");
        png_longjmp(png, 1);
    }

    static void onWarning(png_structp, png_const_charp) {}

    // Nothing is thrown through libpng: a stream that throws counts as one that failed.
    static void onWrite(png_structp png, png_bytep data, png_size_t length)
    {
        auto* self = static_cast<PngEncoder*>(png_get_io_ptr(png));
        bool written = false;
        try {
            written = bool(self->m_out.write(reinterpret_cast<const char*>(data), std::streamsize(length)));
        } catch (...) {
        }
        if (!written)
            png_error(png, "the file cannot be written");
    }

    static void onFlush(png_structp png)
    {
        auto* self = static_cast<PngEncoder*>(png_get_io_ptr(png));
        bool flushed = false;
        try {
            flushed = bool(self->m_out.flush());
        } catch (...) {
        }
        if (!flushed)
            png_error(png, "the file cannot be written");
    }

    std::ostream& m_out;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    char m_reason[200] = {};
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff's own stream procedures answer a refused seek by padding the stream with zeros up to
// the wanted place, counted from where the stream then says it ends: on a stream whose device
// has failed (a full disk) that count can run past 2^63, and the write never ends. These
// procedures only write and seek, and a refused seek fails the write.
struct TiffStream {
    std::ostream* out;
    std::streamoff start;
};

tmsize_t tiffRead(thandle_t, void*, tmsize_t)
{
    return 0;
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    std::ostream& out = *static_cast<TiffStream*>(handle)->out;
    return out.write(static_cast<const char*>(data), std::streamsize(size)) ? size : tmsize_t(-1);
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    const TiffStream& stream = *static_cast<TiffStream*>(handle);
    std::ostream& out = *stream.out;
    if (whence == SEEK_SET)
        out.seekp(stream.start + std::streamoff(offset), std::ios_base::beg);
    else
        out.seekp(std::streamoff(offset), whence == SEEK_CUR ? std::ios_base::cur : std::ios_base::end);
    const std::streamoff at = out ? std::streamoff(out.tellp()) : -1;
    return at < stream.start ? toff_t(-1) : toff_t(at - stream.start);
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    std::ostream& out = *static_cast<TiffStream*>(handle)->out;
    const std::streampos at = out.tellp();
    const toff_t end = tiffSeek(handle, 0, SEEK_END);
    out.seekp(at);
    return end;
}

int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

// Rows go out as R, G, B, A through one row buffer. The stream must be able to seek: the
// directory's place is written into the header at the end.
template <typename Sample>
void writeTiffRows(std::ostream& out, const Pixels<Sample>& from, const ColourDescription& colours)
{
    const std::streampos start = out.tellp();
    TiffStream stream{&out, start == std::streampos(-1) ? 0 : std::streamoff(start)};
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("image", "wm", &stream, tiffRead, tiffWrite, tiffSeek,
                                                          tiffClose, tiffSize, tiffMap, tiffUnmap));
    if (!tiff)
        throw std::runtime_error("cannot start a TIFF file");
    TIFF* t = tiff.get();
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(from.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(from.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, int(8 * sizeof(Sample)));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    // Readers that insist on a resolution (Boost.GIL's among them) get the usual default.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (usableIccProfile(colours.iccProfile))
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(colours.iccProfile.size()), colours.iccProfile.data());
    std::vector<Sample> row(std::size_t(from.width) * 4);
    for (int y = 0; y < from.height; ++y) {
        const Sample* s = reinterpret_cast<const Sample*>(
            reinterpret_cast<const std::uint8_t*>(from.data) + std::int64_t(y) * from.bytesPerLine);
        Sample* d = row.data();
        for (int x = 0; x < from.width; ++x, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
        if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0)
            throw std::runtime_error("cannot write the TIFF rows");
    }
    if (!TIFFFlush(t))
        throw std::runtime_error("cannot write the TIFF directory");
}

// The PNG writer does not look at what its file device answers: through a stream whose
// state is checked at the end, a full disk or a file-size limit is an error, not a short file.
template <typename Write>
void writeChecked(const std::string& path, Write write)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + path);
    write(out);
    out.close();
    if (out.fail())
        throw std::runtime_error("cannot write " + path);
}

} // namespace

bool usableIccProfile(const std::vector<std::uint8_t>& profile)
{
    // The header (128 bytes) and the tag count at least; the size the header gives is the
    // profile's: a profile cut short, or joined from parts of another, is not carried.
    if (profile.size() < 132 || profile.size() > kMaxIccProfileBytes || bigEndian32(profile.data()) != profile.size())
        return false;
    // The header's data colour space, after the size, type, version and class.
    static const char rgb[4] = {'R', 'G', 'B', ' '};
    if (std::memcmp(profile.data() + 16, rgb, 4) != 0)
        return false;
    return cmsReadsRgbProfile(profile) && pngAcceptsProfile(profile);
}

ColourDescription usableColours(const ColourDescription& colours)
{
    ColourDescription usable;
    if (usableIccProfile(colours.iccProfile)) {
        usable.iccProfile = colours.iccProfile;
        usable.iccName = colours.iccName;
    }
    if (colours.srgbIntent < 0 && colours.gamma == 0 && !colours.hasChromaticities)
        return usable;
    // The values as chunks of a file of one pixel, read back by the reader of photos: what it
    // keeps of them is what it would keep of a photo's. A value no file can hold is one no photo
    // brings.
    if (colours.srgbIntent > 255 || colours.gamma > PNG_UINT_31_MAX)
        return usable;
    for (std::uint32_t value : colours.chromaticities)
        if (value > PNG_UINT_31_MAX)
            return usable;
    try {
        std::stringstream file;
        PngEncoder(file).writeRawChunks(colours);
        file.seekg(0);
        std::uint8_t pixel[4] = {};
        ColourDescription read;
        readPng(file, Pixels8{1, 1, pixel, 4}, &read);
        usable.srgbIntent = read.srgbIntent;
        usable.gamma = read.gamma;
        usable.hasChromaticities = read.hasChromaticities;
        usable.chromaticities = read.chromaticities;
    } catch (const std::exception&) {
        // Nothing of them is kept.
    }
    return usable;
}

bool looksLikePng(const std::string& path)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return startsWith(path, signature, sizeof signature);
}

void writePng(const std::string& path, const Pixels8& from, const ColourDescription& colours)
{
    writeChecked(path, [&](std::ostream& out) { writePng(out, from, colours); });
}

void writePng(const std::string& path, const Pixels16& from, const ColourDescription& colours)
{
    writeChecked(path, [&](std::ostream& out) { writePng(out, from, colours); });
}

void writePng(std::ostream& out, const Pixels8& from, const ColourDescription& colours)
{
    PngEncoder(out).write(from, colours);
}

void writePng(std::ostream& out, const Pixels16& from, const ColourDescription& colours)
{
    PngEncoder(out).write(from, colours);
}

void writeTiff(std::ostream& out, const Pixels8& from, const ColourDescription& colours)
{
    writeTiffRows(out, from, colours);
}

void writeTiff(std::ostream& out, const Pixels16& from, const ColourDescription& colours)
{
    writeTiffRows(out, from, colours);
}

int pngCompressionLevel()
{
    return kPngLevel;
}

} // namespace sourceimagefiles
