#pragma once
// The ICC profile a JPEG file carries in its APP2 segments.

#include <cstdint>
#include <vector>

class QIODevice;

// Reads the markers ahead of the first scan from the device's current place and joins the
// profile's segments by their sequence numbers, whatever their order in the file. Empty when
// the file carries none, or when the segments do not make one whole profile: one missing,
// repeated or numbered out of the count they give, or all of them together larger than any
// profile carried (kMaxIccProfileBytes).
std::vector<std::uint8_t> jpegIccProfile(QIODevice& device);
