#pragma once

// The OpenAI images request and the download of a picture answered by address.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "model/settings.hpp"

namespace velmora::media {

inline constexpr std::size_t image_download_limit = std::size_t{50} << 20;
// The Base64 text of a picture near the download limit, with room for the JSON around it.
inline constexpr std::size_t image_reply_limit = std::size_t{72} << 20;
inline constexpr std::size_t quoted_image_error_chars = 320;

struct GeneratedImage {
    std::string bytes;
    std::string mime_type;
    std::string provider;
    std::string model;
    std::optional<std::string> remote_url;
};

// The first picture of an images reply: its Base64 text or its address (absent and null are both
// none).
struct ImageReply {
    std::optional<std::string> b64_json;
    std::optional<std::string> url;
};

// The first element of the reply's `data`, none when `data` is empty; "not an images reply" for
// anything else.
Result<std::optional<ImageReply>> read_images_reply(std::string_view body);
// The longest side a stored picture may have; generated ones are at most 1536 pixels.
inline constexpr std::uint32_t png_side_limit = 16384;
// A PNG signature followed by a header chunk (length 13, type "IHDR") whose width and height are
// neither zero nor over the limit, nor their product over picture_pixel_limit; an error page
// behind a signature is no picture.
bool is_png_image(std::string_view bytes);
// The width and height a PNG's header gives, when it is one `is_png_image` accepts.
std::optional<std::pair<int64_t, int64_t>> png_size(std::string_view bytes);
// The picture in a reply's Base64 text: empty, or a PNG.
Result<std::string> decode_image_bytes(std::string_view b64_json);

// "1024x1536" for portrait ratios, "1536x1024" for landscape ones, "1024x1024" otherwise.
std::string_view image_size(std::string_view aspect_ratio);

// The JSON body of the images request for the settings' model.
std::string image_request_body(const model::SettingsPayload& settings, std::string_view prompt);

Result<GeneratedImage> generate_openai_image(const model::SettingsPayload& settings,
                                             std::string_view prompt);

}  // namespace velmora::media
