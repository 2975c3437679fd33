#include "shell/member_text.hpp"

#include <string>

#include "core/json.hpp"
#include "core/strict_reader.hpp"

namespace velmora::shell {

namespace {

using json::Json;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

// Just past the closing quote of the string opening at `i`; npos when the text ends first.
std::size_t string_end(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

bool readable_in_answer(std::string_view value) {
    const std::string wrapped = "[" + std::string(value) + "]";
    return json::SourceText(wrapped).parse().has_value();
}

void skip_space(std::string_view text, std::size_t& i) {
    while (i < text.size() && is_space(text[i])) ++i;
}

// Past one value, trusting nothing inside its strings; npos when the text ends first.
std::size_t skip_loose_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return std::string_view::npos;
    if (text[i] == '"') return string_end(text, i);
    if (text[i] != '{' && text[i] != '[') {
        const std::size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
               !is_space(text[i])) {
            ++i;
        }
        return i > start ? i : std::string_view::npos;
    }
    std::size_t depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++i;
        if (depth == 0) return i;
    }
    return std::string_view::npos;
}

// The last "id" member met while the text still reads as one object's members; a member counts
// once the comma or brace after it is seen, so an id cut short is never taken.
std::optional<std::string_view> loose_id_text(std::string_view text) {
    std::size_t i = 0;
    skip_space(text, i);
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    std::optional<std::string_view> found;
    for (;;) {
        skip_space(text, i);
        if (i >= text.size() || text[i] != '"') return found;
        const std::size_t key_start = i;
        i = string_end(text, i);
        if (i == std::string_view::npos) return found;
        const std::string_view key = text.substr(key_start + 1, i - key_start - 2);
        skip_space(text, i);
        if (i >= text.size() || text[i] != ':') return found;
        ++i;
        skip_space(text, i);
        const std::size_t value_start = i;
        i = skip_loose_value(text, i);
        if (i == std::string_view::npos) return found;
        const std::string_view value = text.substr(value_start, i - value_start);
        skip_space(text, i);
        if (i >= text.size() || (text[i] != ',' && text[i] != '}')) return found;
        if (key == "id") found = value;
        if (text[i] == '}') return found;
        ++i;
    }
}

}  // namespace

std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view key) {
    auto members = json::top_level_members(text);
    if (!members) return std::nullopt;
    std::optional<std::string_view> found;
    for (const auto& member : *members) {
        if (member.key == key) found = text.substr(member.start, member.end - member.start);
    }
    return found;
}

std::optional<std::string_view> shallow_id_text(std::string_view text) {
    if (!json::is_json_text(text)) return std::nullopt;
    auto id = top_level_member_text(text, "id");
    if (!id) return std::nullopt;
    // Inside the answer object the id sits one level down, and that must stay readable too.
    if (!readable_in_answer(*id)) return std::nullopt;
    return id;
}

std::optional<std::string_view> recovered_id_text(std::string_view text) {
    if (json::is_json_text(text)) return shallow_id_text(text);
    auto id = loose_id_text(text);
    if (!id || !readable_in_answer(*id)) return std::nullopt;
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
