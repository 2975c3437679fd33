/*
 * Builds provider addresses, passes the question of the chat key on to the keyring, and turns raw
 * bytes into quotable text or a JSON array.
 */
#include "media/provider_access.hpp"

#include <charconv>

#include "core/text.hpp"
#include "host/hosted.hpp"
#include "keyring/secrets.hpp"

namespace velmora::media {

std::string openai_url(std::string_view path) {
    return host::hosted::base(host::hosted::Service::openai_api) + std::string(path);
}

std::string elevenlabs_url(std::string_view path) {
    return host::hosted::base(host::hosted::Service::elevenlabs_api) + std::string(path);
}

bool chat_provider_is_openai(const model::SettingsPayload& settings) {
    return keyring::chat_key_is_openai(settings);
}

std::string openai_chat_key(const model::SettingsPayload& settings) {
    return keyring::openai_chat_key(settings);
}

std::string quoted_body(std::string_view body, std::size_t max_bytes) {
    // The end of the last whole character that fits. With max_bytes 4 and two three-byte
    // characters, pos reaches 3 and then 6, so the cut stays at 3.
    std::size_t cut = 0;
    for (std::size_t pos = 0; pos < body.size();) {
        text::next_code_point(body, pos);
        if (pos > max_bytes) break;
        cut = pos;
    }
    return text::to_valid_utf8(body.substr(0, cut));
}

json::RawJson byte_array_json(std::string_view bytes) {
    json::RawJson out;
    // A byte takes at most three digits and a comma, so with the two brackets the text never
    // outgrows this.
    out.text.reserve(bytes.size() * 4 + 2);
    out.text.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.text.push_back(',');
        auto [end, error] =
            std::to_chars(digits, digits + sizeof digits, static_cast<unsigned char>(bytes[i]));
        (void)error;
        out.text.append(digits, end);
    }
    out.text.push_back(']');
    return out;
}

}  // namespace velmora::media
