#include "media/provider_access.hpp"

#include <charconv>

#include "core/text.hpp"
#include "host/hosted.hpp"

namespace velmora::media {

std::string openai_url(std::string_view path) {
    return host::hosted::base(host::hosted::Service::openai_api) + std::string(path);
}

std::string elevenlabs_url(std::string_view path) {
    return host::hosted::base(host::hosted::Service::elevenlabs_api) + std::string(path);
}

bool chat_provider_is_openai(const model::SettingsPayload& settings) {
    const auto provider = text::trim(settings.provider);
    if (provider == "anthropic") return false;
    const auto base = text::trim(settings.base_url);
    // The "openai" provider also serves local and other compatible servers: only the address
    // the chat key is sent to says whether OpenAI issued it.
    if (base.empty()) return provider == "openai";
    const auto origin = parse_origin(base);
    if (!origin) return false;
    if (origin->scheme == "https" && origin->host == openai_host_name && origin->port == 443) {
        return true;
    }
    // A test that points OpenAI at a loopback fake points the chat there too.
    return host::hosted::is_test_base(host::hosted::Service::openai_api) &&
           parse_origin(host::hosted::base(host::hosted::Service::openai_api)) == origin;
}

std::string openai_chat_key(const model::SettingsPayload& settings) {
    return chat_provider_is_openai(settings) ? std::string(text::trim(settings.api_key))
                                             : std::string();
}

std::optional<Origin> parse_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    Origin origin;
    origin.scheme = text::ascii_lower(url.substr(0, scheme_end));
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    auto rest = url.substr(scheme_end + 3);
    auto authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    origin.host = text::ascii_lower(host);
    origin.port = origin.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        int value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value <= 0 ||
            value > 65535) {
            return std::nullopt;
        }
        origin.port = value;
    }
    return origin;
}

std::string quoted_body(std::string_view body, std::size_t max_bytes) {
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
