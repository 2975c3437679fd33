/*
 * Asks the OpenAI images endpoint for a picture and returns its bytes with what is known about
 * them. generate_openai_image picks the key, sends the body built for the model, and takes the
 * first picture of the reply, either decoding its Base64 text or downloading its address. Both
 * ways pass through png_size, which judges a picture by its header alone, so later damage in the
 * file goes unnoticed here. The only shared state is the loopback flag, off unless the test hook
 * sets it.
 */
#include "media/images.hpp"

#include <atomic>

#include <fmt/format.h>

#include "core/failure_texts.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "core/base64_decode.hpp"
#include "media/image_download_testing.hpp"
#include "media/picture_size.hpp"
#include "media/provider_access.hpp"
#include "model/providers.hpp"

namespace velmora::media {
namespace {

namespace http = core::http;

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// Reads four bytes, most significant first: 00 00 00 0D gives 13. The caller must make sure that
// at + 4 lies within the bytes, as nothing is checked here.
std::uint32_t big_endian_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed,
        // which would set all the higher bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// A text member, where absent and null are both none; another type fails the reply.
bool read_optional_text(const json::Json& object, const char* key,
                        std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Compares the exact text, so other loopback spellings such as "::1" do not count.
bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost";
}

// Checks the address before anything is sent, then the status, the body and the picture, in that
// order. Most failures share one text; only a body that broke off for a reason other than its size
// is told apart.
Result<std::string> download_image(const std::string& url, std::string_view api_key) {
    constexpr std::string_view failed = "failed to download generated image";
    const auto origin = parse_origin(url);
    if (!origin) return fail(std::string(failed));
    // Https passes for any host; plain http needs both the test flag and a loopback host.
    const bool secure = origin->scheme == "https" ||
                        (testing_state::loopback_http_allowed.load() && is_loopback_host(origin->host));
    if (!secure) return fail(std::string(failed));

    http::Request request;
    request.url = url;
    request.reply_limit = image_download_limit;
    request.idle_limit = http::transfer_idle_limit();
    // The key goes back only to the very origin it was issued for.
    if (origin == parse_origin(openai_url(""))) {
        request.headers.push_back({"authorization", fmt::format("Bearer {}", api_key)});
    }
    auto sent = http::send(request);
    if (!sent || sent->status < 200 || sent->status > 299) return fail(std::string(failed));
    if (sent->body_error) {
        if (sent->body_error->is(ErrorKind::too_large)) return fail(std::string(failed));
        return fail("failed to read generated image bytes");
    }
    // Stored as a PNG, so nothing else is kept: not an error page, not another format.
    if (!is_png_image(sent->body)) return fail(std::string(failed));
    return std::move(sent->body);
}

}  // namespace

// Defined here rather than in the test library, so programs that do not link the hooks still have
// the flag, at false.
std::atomic<bool> testing_state::loopback_http_allowed{false};

// The size comes back only when every check holds, which lets is_png_image use this function as
// its whole test.
std::optional<std::pair<int64_t, int64_t>> png_size(std::string_view bytes) {
    // The signature, then a whole header chunk of its fixed length; its type and the picture's
    // size are read as any picture's are.
    constexpr std::size_t header_end = png_signature.size() + 8 + 13 + 4;
    // The header ends at 8 + 8 + 13 + 4 = 33 bytes: signature, length and type, data, checksum.
    // Checking this first keeps the read of the length below within bounds.
    if (bytes.size() < header_end || !bytes.starts_with(png_signature)) return std::nullopt;
    if (big_endian_at(bytes, png_signature.size()) != 13) return std::nullopt;
    const auto size = read_picture_size(bytes);
    // The side limit alone would let through 16384 by 16384, or 268,435,456 pixels, so the product
    // is checked too.
    if (!size || size->width == 0 || size->height == 0 || size->width > png_side_limit ||
        size->height > png_side_limit || size->pixels() > picture_pixel_limit) {
        return std::nullopt;
    }
    return std::pair<int64_t, int64_t>{static_cast<int64_t>(size->width),
                                       static_cast<int64_t>(size->height)};
}

bool is_png_image(std::string_view bytes) {
    return png_size(bytes).has_value();
}

Result<std::optional<ImageReply>> read_images_reply(std::string_view body) {
    // Bounded: the reply is the provider's text, and nothing deeper than a few levels is read.
    auto parsed = json::parse_bounded(body);
    if (!parsed || !parsed->is_object()) return fail("not an images reply");
    auto data = parsed->find("data");
    if (data == parsed->end() || !data->is_array()) return fail("not an images reply");
    std::optional<ImageReply> first;
    // Goes through all elements though only the first is kept: a malformed later one still fails
    // the whole reply.
    for (const auto& element : *data) {
        ImageReply item;
        if (!element.is_object() || !read_optional_text(element, "b64_json", item.b64_json) ||
            !read_optional_text(element, "url", item.url)) {
            return fail("not an images reply");
        }
        if (!first) first = std::move(item);
    }
    return first;
}

Result<std::string> decode_image_bytes(std::string_view b64_json) {
    auto bytes = crypto::decode_base64_strict(b64_json);
    if (!bytes) return fail("failed to decode generated image bytes");
    // Stored as a PNG, as on the download path: whatever else it holds is no picture of ours.
    if (!bytes->empty() && !is_png_image(*bytes)) {
        return fail("failed to decode generated image bytes");
    }
    return std::move(*bytes);
}

std::string_view image_size(std::string_view aspect_ratio) {
    if (aspect_ratio == "3:4" || aspect_ratio == "9:16") return "1024x1536";
    if (aspect_ratio == "4:3" || aspect_ratio == "16:9") return "1536x1024";
    return "1024x1024";
}

// Any quality other than "high" falls to the model family's ordinary level: "medium" for gpt-image
// models, "standard" for the rest.
std::string image_request_body(const model::SettingsPayload& settings, std::string_view prompt) {
    const bool high = settings.image_default_quality == "high";
    const auto size = image_size(settings.image_default_aspect_ratio);
    // gpt-image models always answer Base64 and refuse `response_format`; their quality scale
    // has no "standard".
    if (settings.image_model.starts_with("gpt-image")) {
        json::OrderedJson body{{"model", settings.image_model},
                               {"prompt", prompt},
                               {"quality", high ? "high" : "medium"},
                               {"size", size}};
        return json::dump(body);
    }
    json::OrderedJson body{{"model", settings.image_model},
                           {"prompt", prompt},
                           {"quality", high ? "high" : "standard"},
                           {"response_format", "b64_json"},
                           {"size", size}};
    return json::dump(body);
}

Result<GeneratedImage> generate_openai_image(const model::SettingsPayload& settings,
                                             std::string_view prompt) {
    // Trimming and lowering make " OpenAI " look up as "openai".
    const model::ProviderRow* row =
        model::chat_provider(text::ascii_lower(text::trim(settings.image_provider)));
    if (row == nullptr || !row->offers.images) {
        return fail(
            "Image generation currently supports OpenAI only. Set Image Provider to OpenAI.");
    }
    std::string key(text::trim(settings.image_api_key));
    // The image key wins; the chat key stands in only when the image key is blank.
    if (key.empty()) key = openai_chat_key(settings);
    if (key.empty())
        return fail("Add an OpenAI API key in Agent Profile before generating images.");

    auto request =
        http::json_post(openai_url("/images/generations"), image_request_body(settings, prompt),
                        {{"authorization", fmt::format("Bearer {}", key)}});
    // A 50 MiB picture takes about 66.7 MiB as Base64, which fits under this 72 MiB limit.
    request.reply_limit = image_reply_limit;
    auto sent = http::send(request);
    if (!sent) return fail(std::string(core::failure_texts::failed_to_reach_image_api));
    if (sent->status < 200 || sent->status > 299) {
        // Made valid UTF-8 before the cut, so the quoted part of the provider's error is counted
        // in whole characters.
        auto body = text::to_valid_utf8(sent->body_or_empty());
        return fail(std::string(core::failure_texts::image_generation_failed) +
                    std::string(text::take_chars(body, quoted_image_error_chars)));
    }
    auto body = sent->read_body();
    if (!body) return fail("failed to parse OpenAI image response");
    auto first = read_images_reply(*body);
    if (!first) return fail("failed to parse OpenAI image response");
    // An empty data array is a well-formed reply without a picture, so it gets its own message.
    if (!*first) return fail("OpenAI image API returned no image data");

    GeneratedImage image{{}, "image/png", "openai", settings.image_model, std::nullopt};
    // Base64 text goes first when both are present, and if it fails to decode the address is not
    // tried.
    if (const auto& b64 = (*first)->b64_json) {
        auto bytes = decode_image_bytes(*b64);
        if (!bytes) return fail(std::move(bytes.error()));
        image.bytes = std::move(*bytes);
        return image;
    }
    if (const auto& url = (*first)->url) {
        auto bytes = download_image(*url, key);
        if (!bytes) return fail(std::move(bytes.error()));
        image.bytes = std::move(*bytes);
        // Set only for a downloaded picture; one that came as Base64 has no address to record.
        image.remote_url = *url;
        return image;
    }
    // Reached when the first element has neither member, as with {}; later elements are not tried
    // in its place.
    return fail("OpenAI image API returned no usable image output");
}

}  // namespace velmora::media
