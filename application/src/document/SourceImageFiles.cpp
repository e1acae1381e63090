#include "document/SourceImageFiles.h"

#include <boost/gil.hpp>
#include <boost/gil/extension/io/png.hpp>

#include <tiffio.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace sourceimagefiles {

namespace gil = boost::gil;

namespace {

auto view16(const Pixels16& p)
{
    return gil::interleaved_view(std::size_t(p.width), std::size_t(p.height),
                                 reinterpret_cast<gil::bgra16_pixel_t*>(p.data),
                                 std::ptrdiff_t(p.bytesPerLine));
}

auto view8(const Pixels8& p)
{
    return gil::interleaved_view(std::size_t(p.width), std::size_t(p.height),
                                 reinterpret_cast<gil::bgra8_pixel_t*>(p.data),
                                 std::ptrdiff_t(p.bytesPerLine));
}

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
// (another colour space, a damaged tag table) with an error that would end the whole write.
// Each libpng call that may jump back sits in a function that holds nothing with a destructor.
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

gil::image_write_info<gil::png_tag> pngWriteInfo(const ColourDescription& colours = {})
{
    gil::image_write_info<gil::png_tag> info;
    info._compression_level = kPngLevel;
    info._compression_strategy = Z_RLE;
    info._compression_window_bits = 15;
    info._set_filter = true;
    info._filter = PNG_FILTER_SUB;
    // A profile says everything the other chunks would; they go only where there is none.
    if (colours.hasRgbProfile() && pngAcceptsProfile(colours.iccProfile)) {
        info._valid_icc_profile = 1;
        info._icc_name = pngProfileName(colours.iccName);
        info._iccp_compression_type = PNG_COMPRESSION_TYPE_BASE;
        info._profile = colours.iccProfile;
        info._profile_length = png_uint_32(colours.iccProfile.size());
        return info;
    }
    if (colours.srgbIntent >= 0 && colours.srgbIntent < PNG_sRGB_INTENT_LAST) {
        info._valid_intent = 1;
        info._intent = colours.srgbIntent;
    }
    if (colours.gamma > 0 && colours.gamma <= PNG_UINT_31_MAX) {
        info._valid_file_gamma = 1;
        info._file_gamma = png_fixed_point(colours.gamma);
    }
    if (colours.hasChromaticities) {
        const auto& c = colours.chromaticities;
        info._valid_cie_colors = 1;
        info._white_x = png_fixed_point(c[0]);
        info._white_y = png_fixed_point(c[1]);
        info._red_x = png_fixed_point(c[2]);
        info._red_y = png_fixed_point(c[3]);
        info._green_x = png_fixed_point(c[4]);
        info._green_y = png_fixed_point(c[5]);
        info._blue_x = png_fixed_point(c[6]);
        info._blue_y = png_fixed_point(c[7]);
    }
    return info;
}

// B, G, R, A samples to R, G, B, A, optionally byte-swapped on the way.
struct ToRgba16 {
    bool swapBytes = false;
    template <typename Source, typename Target>
    void operator()(const Source& s, Target& d) const
    {
        d = gil::rgba16_pixel_t(get_color(s, gil::red_t()), get_color(s, gil::green_t()),
                                get_color(s, gil::blue_t()), get_color(s, gil::alpha_t()));
        if (swapBytes)
            for (int c = 0; c < 4; ++c)
                d[c] = std::uint16_t(d[c] >> 8 | d[c] << 8);
    }
};

template <typename Device>
void writePng16(Device& to, const Pixels16& from, bool swapBytes, const ColourDescription& colours = {})
{
    gil::write_view(to, gil::color_converted_view<gil::rgba16_pixel_t>(view16(from), ToRgba16{swapBytes}),
                    pngWriteInfo(colours));
}

// Some Boost.GIL releases (1.74 among them) hand 16-bit rows to libpng in the machine's byte
// order although PNG files are big-endian. One pixel written and read back tells whether this
// copy does; the samples are then swapped before they reach the writer.
bool pngWriterNeedsSwappedSamples()
{
    static const bool needed = [] {
        std::uint16_t probe[4] = {0x0304, 0x0506, 0x0102, 0xFFFF};  // B, G, R, A
        std::stringstream stream;
        writePng16(stream, Pixels16{1, 1, probe, 8}, false);
        std::uint16_t back[4] = {};
        stream.seekg(0);
        readPng(stream, Pixels16{1, 1, back, 8});
        return back[2] == 0x0201;
    }();
    return needed;
}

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
    if (colours.hasRgbProfile() && colours.iccProfile.size() <= UINT32_MAX)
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

bool ColourDescription::hasRgbProfile() const
{
    // The header's data colour space, after the size, type, version and class.
    static const char rgb[4] = {'R', 'G', 'B', ' '};
    return iccProfile.size() >= 128 && std::memcmp(iccProfile.data() + 16, rgb, 4) == 0;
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
    gil::write_view(out, gil::color_converted_view<gil::rgba8_pixel_t>(view8(from)), pngWriteInfo(colours));
}

void writePng(std::ostream& out, const Pixels16& from, const ColourDescription& colours)
{
    const bool swap = pngWriterNeedsSwappedSamples();
    writePng16(out, from, swap, colours);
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
