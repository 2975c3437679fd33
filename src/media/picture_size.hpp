#pragma once

// The size a picture's own header gives, read without decoding it: what showing it will cost.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::media {

// The most pixels (width x height) a stored picture may have: a camera's photo fits, a small
// file that unpacks into gigabytes does not.
inline constexpr std::uint64_t picture_pixel_limit = 64'000'000;

struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    std::uint64_t pixels() const { return width * height; }
};

// Copies up to `size` bytes at `offset` into `out`; answers how many it copied.
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t size)>;

// The size in a PNG, GIF, JPEG, WebP or BMP header; none for any other format or a header cut
// short.
std::optional<PictureSize> read_picture_size(const ReadAt& read_at);
std::optional<PictureSize> read_picture_size(std::string_view bytes);

// False only for a picture whose header says it has more pixels than the limit.
bool within_pixel_limit(const std::optional<PictureSize>& size);

}  // namespace velmora::media
