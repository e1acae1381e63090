#pragma once
// PNG and TIFF reading and writing for source images, over libpng (reading in
// SourceImagePng.cpp) and libtiff (reading in SourceImageTiff.cpp). Pixels are interleaved
// B, G, R, A in memory (the order of QImage::Format_ARGB32); files hold R, G, B, A. Every
// function throws std::exception on a failure, so callers decide what a failure means.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace sourceimagefiles {

struct Dimensions {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Interleaved four-channel pixels of the caller, with its own row length.
template <typename Sample>
struct Pixels {
    int width = 0;
    int height = 0;
    Sample* data = nullptr;
    std::int64_t bytesPerLine = 0;
};
using Pixels8 = Pixels<std::uint8_t>;
using Pixels16 = Pixels<std::uint16_t>;

// What a file says its colours mean: its ICC profile, or, for a PNG without one, the sRGB,
// gAMA and cHRM chunks that stand for one. Nothing said means sRGB to every reader.
struct ColourDescription {
    std::vector<std::uint8_t> iccProfile;  // the profile's bytes as the file holds them
    std::string iccName;                   // a PNG's name for its profile
    int srgbIntent = -1;                   // the sRGB chunk's rendering intent; -1 for none
    std::uint32_t gamma = 0;               // gAMA in 100000ths; 0 for none
    bool hasChromaticities = false;
    // cHRM in 100000ths: white x, y, then red, green and blue x, y.
    std::array<std::uint32_t, 8> chromaticities{};

    bool isEmpty() const { return iccProfile.empty() && srgbIntent < 0 && gamma == 0 && !hasChromaticities; }
};

// The largest profile carried: what the PNG reader takes of a file's profile, so that every
// format carries the same ones.
constexpr std::size_t kMaxIccProfileBytes = 8000000;

// Whether a profile can be carried into any file: Little CMS reads it whole (its size is the
// one its header gives, and it turns its colours into sRGB), it describes RGB colours, the only
// kind a four-channel RGB file can carry, it is of a sensible size, and libpng takes it as a
// PNG's profile.
bool usableIccProfile(const std::vector<std::uint8_t>& profile);

// What of a description any reader can use: the profile when usableIccProfile, and the sRGB,
// gAMA and cHRM values that the PNG reader keeps of a file holding them, as it keeps a photo's.
// Every description that comes in (from a file, a drop or a project) passes this check before
// it is carried anywhere.
ColourDescription usableColours(const ColourDescription& colours);

// Signature checks on the first bytes of a file.
bool looksLikePng(const std::string& path);
bool looksLikeTiff(const std::string& path);

// The size in the file's header, read before anything is allocated. A TIFF whose
// uncompressed strips or tiles hold fewer bytes than their pixels take is refused here already.
Dimensions pngDimensions(const std::string& path);
Dimensions pngDimensions(std::istream& in);
Dimensions tiffDimensions(const std::string& path);
// The same for a TIFF file's bytes held in memory (a picture fetched or carried by a drop).
Dimensions tiffDimensions(const char* data, std::size_t size);

// Reads into pixels of exactly the file's size, converting any channel layout and depth to
// four 16-bit (8-bit samples scaled by 257) or 8-bit channels; the file's iCCP, sRGB, gAMA and
// cHRM chunks go to `colours` when one is given.
void readPng(const std::string& path, const Pixels16& to, ColourDescription* colours = nullptr);
void readPng(std::istream& in, const Pixels16& to, ColourDescription* colours = nullptr);
void readPng(std::istream& in, const Pixels8& to, ColourDescription* colours = nullptr);
// The first page; 8-bit samples are scaled by 257, floats from 0..1, and lower depths, palettes
// and YCbCr come through libtiff at 8 bits. Alpha comes out straight; a file without it is
// opaque. A layout it cannot show as meant (signed samples, say) throws. The ICC profile of the
// first page goes to `colours` when one is given.
void readTiff(const std::string& path, const Pixels16& to, ColourDescription* colours = nullptr);
void readTiff(const char* data, std::size_t size, const Pixels16& to, ColourDescription* colours = nullptr);

// The colours' description goes into the file: a PNG gets a usable profile as iCCP, otherwise
// the sRGB, gAMA and cHRM chunks; a TIFF gets a usable profile as its ICC profile tag. What the
// format cannot carry is left out. An error libpng raises (values it refuses, a stream that
// fails) ends the write with an exception holding libpng's reason; the stream is then left as
// far as it got.
void writePng(const std::string& path, const Pixels8& from, const ColourDescription& colours = {});
void writePng(const std::string& path, const Pixels16& from, const ColourDescription& colours = {});
void writePng(std::ostream& out, const Pixels8& from, const ColourDescription& colours = {});
void writePng(std::ostream& out, const Pixels16& from, const ColourDescription& colours = {});
// Alpha is written as unassociated (straight), as it is held. The stream must be able to seek.
void writeTiff(std::ostream& out, const Pixels8& from, const ColourDescription& colours = {});
void writeTiff(std::ostream& out, const Pixels16& from, const ColourDescription& colours = {});

// The zlib level of the PNG writer (run-length strategy, SUB filter).
int pngCompressionLevel();

} // namespace sourceimagefiles
