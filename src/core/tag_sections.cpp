#include "core/tag_sections.hpp"

#include "core/text.hpp"

namespace velmora::text {

namespace {

constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";

// End of `tag` when it starts at `pos` (case-insensitively), or npos. `tag` is lower-case ASCII.
std::size_t match_tag_at(std::string_view text, std::size_t pos, std::string_view tag) {
    for (char expected : tag) {
        if (pos < text.size() && ascii_lower(text[pos]) == expected) {
            ++pos;
        } else if (expected == 'k' && text.substr(pos, kelvin_sign.size()) == kelvin_sign) {
            pos += kelvin_sign.size();
        } else {
            return std::string_view::npos;
        }
    }
    return pos;
}

}  // namespace

std::optional<TagHit> find_tag(std::string_view text, std::string_view tag, std::size_t from) {
    while (from < text.size()) {
        const std::size_t lt = text.find('<', from);
        if (lt == std::string_view::npos) return std::nullopt;
        const std::size_t end = match_tag_at(text, lt, tag);
        if (end != std::string_view::npos) return TagHit{lt, end};
        from = lt + 1;
    }
    return std::nullopt;
}

std::vector<TagSection> find_tag_sections(std::string_view text, std::string_view open_tag,
                                          std::string_view close_tag) {
    std::vector<TagSection> sections;
    std::size_t from = 0;
    while (auto open = find_tag(text, open_tag, from)) {
        auto close = find_tag(text, close_tag, open->end);
        // Without a closing tag after this opening one, no later opening tag has one either.
        if (!close) break;
        sections.push_back({open->begin, close->end, open->end, close->begin});
        from = close->end;
    }
    return sections;
}

}  // namespace velmora::text
