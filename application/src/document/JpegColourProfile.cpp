#include "document/JpegColourProfile.h"

#include "document/SourceImageFiles.h"

#include <QByteArray>
#include <QIODevice>

#include <array>
#include <cstring>

namespace {

// An APP2 segment that holds a part of the profile starts with this tag, then the part's
// sequence number (from 1) and the count of parts.
const char kIccTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
constexpr int kTagBytes = 14;

bool readByte(QIODevice& device, unsigned char& byte)
{
    char c = 0;
    if (!device.getChar(&c))
        return false;
    byte = static_cast<unsigned char>(c);
    return true;
}

// The next marker's code; false at the end of the data. Whatever stands before a marker is
// skipped, as libjpeg skips it.
bool nextMarker(QIODevice& device, unsigned char& marker)
{
    unsigned char byte = 0;
    do {
        do {
            if (!readByte(device, byte))
                return false;
        } while (byte != 0xFF);
        do {
            if (!readByte(device, byte))
                return false;
        } while (byte == 0xFF);
        // 0xFF 0x00 stands for a byte of data, not a marker.
    } while (byte == 0x00);
    marker = byte;
    return true;
}

} // namespace

std::vector<std::uint8_t> jpegIccProfile(QIODevice& device)
{
    unsigned char first = 0;
    unsigned char second = 0;
    if (!readByte(device, first) || !readByte(device, second) || first != 0xFF || second != 0xD8)
        return {};
    std::array<QByteArray, 256> parts;
    std::array<bool, 256> seen{};
    int count = 0;
    std::size_t total = 0;
    unsigned char marker = 0;
    while (nextMarker(device, marker)) {
        // The first scan, or the end: the profile stands ahead of both.
        if (marker == 0xDA || marker == 0xD9)
            break;
        // Markers without a segment.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        unsigned char high = 0;
        unsigned char low = 0;
        if (!readByte(device, high) || !readByte(device, low))
            break;
        const int length = high << 8 | low;
        if (length < 2)
            break;
        const qint64 payload = length - 2;
        if (marker != 0xE2 || payload < kTagBytes) {
            if (device.skip(payload) != payload)
                break;
            continue;
        }
        const QByteArray data = device.read(payload);
        if (data.size() != payload)
            break;
        if (std::memcmp(data.constData(), kIccTag, sizeof kIccTag) != 0)
            continue;
        const int sequence = static_cast<unsigned char>(data[12]);
        const int partCount = static_cast<unsigned char>(data[13]);
        // Parts that contradict one another make no profile.
        if (partCount == 0 || sequence == 0 || sequence > partCount || (count != 0 && partCount != count) || seen[sequence])
            return {};
        count = partCount;
        total += std::size_t(payload - kTagBytes);
        if (total > sourceimagefiles::kMaxIccProfileBytes)
            return {};
        seen[sequence] = true;
        parts[sequence] = data.mid(kTagBytes);
    }
    if (count == 0)
        return {};
    std::vector<std::uint8_t> profile;
    profile.reserve(total);
    for (int i = 1; i <= count; ++i) {
        if (!seen[i])
            return {};
        profile.insert(profile.end(), parts[i].constBegin(), parts[i].constEnd());
    }
    return profile;
}
