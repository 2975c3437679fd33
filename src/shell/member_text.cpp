#include "shell/member_text.hpp"

#include <string>

#include "core/json.hpp"
#include "core/json_strict.hpp"

namespace velmora::shell {

namespace {

using json::Json;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

// From an opening quote to just past its closing quote.
std::size_t skip_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// Counts brackets instead of recursing, so the depth of the value costs nothing here.
std::size_t skip_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return skip_string(text, i);
    if (text[i] != '{' && text[i] != '[') {
        while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' &&
               text[i] != ']')
            ++i;
        return i;
    }
    std::size_t depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skip_string(text, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++i;
        if (depth == 0) break;
    }
    return i;
}

// A key written with escapes ("\u0069d") is the same key as one written plainly.
bool key_equals(std::string_view token, std::string_view key) {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == key;
    const Json decoded = Json::parse(token, nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view key) {
    std::size_t i = skip_space(text, 0);
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    i = skip_space(text, i + 1);
    std::optional<std::string_view> found;
    while (i < text.size() && text[i] == '"') {
        const std::size_t key_end = skip_string(text, i);
        if (key_end > text.size() || key_end - i < 2) return std::nullopt;
        const std::string_view token = text.substr(i, key_end - i);
        i = skip_space(text, key_end);
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        const std::size_t value_start = skip_space(text, i + 1);
        const std::size_t value_end = skip_value(text, value_start);
        if (value_end == value_start) return std::nullopt;
        if (key_equals(token, key)) found = text.substr(value_start, value_end - value_start);
        i = skip_space(text, value_end);
        if (i >= text.size() || text[i] != ',') break;
        i = skip_space(text, i + 1);
    }
    return found;
}

std::optional<std::string_view> shallow_id_text(std::string_view text) {
    // accept() walks the text without building it, and never recurses.
    if (!Json::accept(text)) return std::nullopt;
    auto id = top_level_member_text(text, "id");
    if (!id) return std::nullopt;
    // Inside the answer object the id sits one level down, and that must stay readable too.
    if (!json::parse_bounded("[" + std::string(*id) + "]")) return std::nullopt;
    return id;
}

std::string without_white_space(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size();) {
        if (json_text[i] == '"') {
            const std::size_t end = skip_string(json_text, i);
            out.append(json_text.substr(i, end - i));
            i = end;
        } else {
            if (!is_space(json_text[i])) out += json_text[i];
            ++i;
        }
    }
    return out;
}

}  // namespace velmora::shell
