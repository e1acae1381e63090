#pragma once
// Samples of the engine's pixel types read at 8 bits, and what counts as opaque at every depth.
//
// The application shows and marks an image through its 8-bit working image: a 16-bit image is
// read into it by the conversions below, and the status image, which says which pixels can be
// marked, comes from it (an alpha of 255 there). The mask generation must write exactly the
// pixels that can be marked, so that the same layer cut out at 8 and at 16 bits gives the same
// cut-out: an alpha is opaque when it reads as 255 at 8 bits, whatever its depth, and a pass
// that works on pixels of a minimum opacity compares the alpha's 8-bit reading with it.

#include <cstdint>

namespace dravik::samples {

// Full scales of the pixel types: 8 bits, 16 bits on 0..65535, 16 bits on 0..32768 (the
// host's scale).
constexpr int scale8 = 255;
constexpr int scale16 = 65535;
constexpr int scale16Half = 32768;

// 0..65535 to 8 bits, to the nearest level.
constexpr std::uint8_t full16To8(std::uint32_t x)
{
    const std::uint32_t v = (x + 128) / 257;
    return std::uint8_t(v > 255 ? 255 : v);
}

// 0..32768 to 8 bits, to the nearest level, so that an 8-bit sample the host widened to
// 0..32768 comes back as it was. Values beyond the scale saturate.
constexpr std::uint8_t half16To8(std::uint32_t x)
{
    const std::uint64_t v = (std::uint64_t(x) * 255 + 16384) >> 15;
    return std::uint8_t(v > 255 ? 255 : v);
}

// 0..32768 to 0..65535, to the nearest level. Values beyond the scale saturate.
constexpr std::uint16_t half16ToFull(std::uint32_t x)
{
    const std::uint64_t v = (std::uint64_t(x) * 65535 + 16384) >> 15;
    return std::uint16_t(v > 65535 ? 65535 : v);
}

// A sample of full scale M (scale8, scale16 or scale16Half) as it reads at 8 bits.
template <int M>
constexpr std::uint8_t to8(std::uint32_t x)
{
    static_assert(M == scale8 || M == scale16 || M == scale16Half, "no such pixel type");
    if constexpr (M == scale8)
        return std::uint8_t(x > 255 ? 255 : x);
    else if constexpr (M == scale16)
        return full16To8(x);
    else
        return half16To8(x);
}

// The least sample of full scale M that reads as `level` or more at 8 bits: 0 for a level of 0
// or less, M + 1 (no sample) for one above 255. The readings grow with the sample.
template <int M>
constexpr std::uint32_t leastReadingAs(int level)
{
    if (level <= 0)
        return 0;
    if (level > 255)
        return std::uint32_t(M) + 1;
    std::uint32_t lo = 0, hi = std::uint32_t(M);  // to8(hi) is 255 >= level
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (to8<M>(mid) >= level)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The least opaque alpha of full scale M: the least that reads as 255 at 8 bits.
template <int M>
constexpr std::uint32_t opaqueFrom = leastReadingAs<M>(255);

template <int M>
constexpr bool isOpaque(std::uint32_t alpha)
{
    return alpha >= opaqueFrom<M>;
}

// The least alpha of full scale M that a pass asking for `fraction` of full opacity works on:
// the least whose 8-bit reading is at least 255 x fraction (a fraction of 1 asks for an opaque
// alpha; 0 or less, or none given, for any).
template <int M>
inline std::uint32_t leastAlphaFor(float fraction)
{
    const float level = 255.f * fraction;
    if (!(level > 0.f))
        return 0;
    if (level > 255.f)
        return std::uint32_t(M) + 1;
    int whole = int(level);
    if (float(whole) < level)
        ++whole;
    return leastReadingAs<M>(whole);
}

} // namespace dravik::samples
