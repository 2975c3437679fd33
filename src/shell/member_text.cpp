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
    const std::string wrapped = "[" + std::string(*id) + "]";
    if (!json::SourceText(wrapped).parse()) return std::nullopt;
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
