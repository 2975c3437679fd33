/*
 * Finds a picture's width and height from its leading bytes alone, without decoding any pixels.
 * The main read_picture_size matches the signature in the first 12 bytes, then either takes the
 * sides itself or hands over to a reader for that format. File reads go through Bytes::at, which
 * answers the whole span or nothing, so a header cut short ends as no size. The string_view
 * overload wraps memory as a ReadAt and follows the same path.
 */
#include "media/picture_size.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmora::media {
namespace {

struct Bytes {
    const ReadAt& read_at;

    // A short read counts as a failure, so callers can index the whole string without checking its
    // length again.
    std::optional<std::string> at(std::uint64_t offset, std::size_t size) const {
        std::string out(size, '\0');
        if (read_at(offset, out.data(), size) != size) return std::nullopt;
        return out;
    }
};

// The caller must keep at + n inside b and n at 8 or less. The cast to unsigned char keeps a byte
// above 0x7f from sign-extending over the bytes already gathered. Bytes 04 38 give 1080.
std::uint64_t big_endian(std::string_view b, std::size_t at, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
    return value;
}

std::uint64_t little_endian(std::string_view b, std::size_t at, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = n; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
    return value;
}

bool is_frame_header(unsigned char marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
           marker != 0xcc;
}

// Walks the segments up to the frame header. A real file has a few dozen before it; a walk that
// long is no picture anyone took.
std::optional<PictureSize> jpeg_size(const Bytes& bytes) {
    // Fill bytes and standalone markers count towards this limit too, so it bounds the number of
    // reads.
    constexpr int segment_limit = 1 << 16;
    std::uint64_t at = 2;
    for (int segment = 0; segment < segment_limit; ++segment) {
        auto marker = bytes.at(at, 2);
        if (!marker || static_cast<unsigned char>((*marker)[0]) != 0xff) return std::nullopt;
        const auto type = static_cast<unsigned char>((*marker)[1]);
        if (type == 0xff) {  // fill byte
            // Moves one byte, not two, because the second 0xff may itself begin the next marker.
            ++at;
            continue;
        }
        // These markers stand alone: no length field follows them.
        if (type == 0xd8 || type == 0x01 || (type >= 0xd0 && type <= 0xd7)) {
            at += 2;
            continue;
        }
        if (type == 0xd9 || type == 0xda) return std::nullopt;  // no frame before the data
        // A frame header needs 7 bytes: length (2), sample precision (1), height (2) and width
        // (2). Any other segment needs only its length.
        auto header = bytes.at(at + 2, is_frame_header(type) ? 7 : 2);
        if (!header) return std::nullopt;
        if (is_frame_header(type)) {
            return PictureSize{big_endian(*header, 5, 2), big_endian(*header, 3, 2)};
        }
        const auto length = big_endian(*header, 0, 2);
        // The length counts its own two bytes, so a smaller value is malformed.
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    // An empty answer would pass within_pixel_limit. This size is refused there, and its product
    // still fits in 64 bits.
    return PictureSize{UINT32_MAX, UINT32_MAX};
}

std::optional<PictureSize> webp_size(const Bytes& bytes) {
    // Offsets in b count from the chunk name at file offset 12; 18 bytes reach the last field of
    // all three layouts.
    auto head = bytes.at(12, 18);
    if (!head) return std::nullopt;
    const std::string_view b = *head;
    const auto chunk = b.substr(0, 4);
    // Each side is stored less one in 24 bits: 7f 07 00 reads as 1919 and means 1920.
    if (chunk == "VP8X") return PictureSize{little_endian(b, 12, 3) + 1, little_endian(b, 15, 3) + 1};
    if (chunk == "VP8L" && static_cast<unsigned char>(b[8]) == 0x2f) {
        const auto bits = little_endian(b, 9, 4);
        return PictureSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    // The top two bits of each 16-bit field hold a scaling hint, so the mask keeps the lower 14.
    if (chunk == "VP8 " && b.substr(11, 3) == "\x9d\x01\x2a") {
        return PictureSize{little_endian(b, 14, 2) & 0x3fff, little_endian(b, 16, 2) & 0x3fff};
    }
    return std::nullopt;
}

std::optional<PictureSize> bmp_size(const Bytes& bytes) {
    auto head = bytes.at(14, 12);
    if (!head) return std::nullopt;
    const std::string_view b = *head;
    if (little_endian(b, 0, 4) == 12) {
        return PictureSize{little_endian(b, 4, 2), little_endian(b, 6, 2)};
    }
    const auto width = static_cast<std::int32_t>(little_endian(b, 4, 4));
    const auto height = static_cast<std::int32_t>(little_endian(b, 8, 4));
    // Rows stored top down give a negative height.
    const auto magnitude = [](std::int32_t v) {
        // Widening before the negation lets the lowest 32-bit value come out as 2147483648 instead
        // of overflowing.
        return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                     : static_cast<std::uint64_t>(v);
    };
    return PictureSize{magnitude(width), magnitude(height)};
}

}  // namespace

std::optional<PictureSize> read_picture_size(const ReadAt& read_at) {
    const Bytes bytes{read_at};
    auto head = bytes.at(0, 12);
    if (!head) return std::nullopt;
    const std::string_view b = *head;
    if (b.starts_with("\x89PNG\r\n\x1a\n")) {
        auto header = bytes.at(12, 12);
        if (!header || header->substr(0, 4) != "IHDR") return std::nullopt;
        return PictureSize{big_endian(*header, 4, 4), big_endian(*header, 8, 4)};
    }
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) {
        return PictureSize{little_endian(b, 6, 2), little_endian(b, 8, 2)};
    }
    if (b.starts_with("\xff\xd8")) return jpeg_size(bytes);
    if (b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp_size(bytes);
    if (b.starts_with("BM")) return bmp_size(bytes);
    return std::nullopt;
}

std::optional<PictureSize> read_picture_size(std::string_view bytes) {
    return read_picture_size([bytes](std::uint64_t offset, char* out, std::size_t size) {
        // Must come before the subtraction below, which would wrap around for an offset past the
        // end.
        if (offset >= bytes.size()) return std::size_t{0};
        const auto n = std::min<std::size_t>(size, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return n;
    });
}

bool within_pixel_limit(const std::optional<PictureSize>& size) {
    return !size || size->pixels() <= picture_pixel_limit;
}

}  // namespace velmora::media
