#include "llm/reply_tags.hpp"

#include "core/text.hpp"

namespace velmora::llm {

namespace {

constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";

// End of `tag` when it starts at `pos` (case-insensitively), or npos. `tag` is lower-case ASCII.
std::size_t match_tag_at(std::string_view text, std::size_t pos, std::string_view tag) {
    for (char expected : tag) {
        if (pos < text.size() && text::ascii_lower(text[pos]) == expected) {
            ++pos;
        } else if (expected == 'k' && text.substr(pos, kelvin_sign.size()) == kelvin_sign) {
            pos += kelvin_sign.size();
        } else {
            return std::string_view::npos;
        }
    }
    return pos;
}

struct TagHit {
    std::size_t begin;
    std::size_t end;
};

std::optional<TagHit> find_tag(std::string_view text, std::size_t from, std::string_view tag) {
    while (from < text.size()) {
        const std::size_t lt = text.find('<', from);
        if (lt == std::string_view::npos) return std::nullopt;
        const std::size_t end = match_tag_at(text, lt, tag);
        if (end != std::string_view::npos) return TagHit{lt, end};
        from = lt + 1;
    }
    return std::nullopt;
}

std::string remove_sections(std::string_view text, const std::vector<TagSection>& sections) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& s : sections) {
        out.append(text.substr(at, s.begin - at));
        at = s.end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::vector<TagSection> find_tag_sections(std::string_view text, std::string_view open_tag,
                                          std::string_view close_tag) {
    std::vector<TagSection> sections;
    std::size_t from = 0;
    while (auto open = find_tag(text, from, open_tag)) {
        auto close = find_tag(text, open->end, close_tag);
        // Without a closing tag after this opening one, no later opening tag has one either.
        if (!close) break;
        sections.push_back({open->begin, close->end, open->end, close->begin});
        from = close->end;
    }
    return sections;
}

std::string strip_think_tags(std::string_view reply) {
    const auto sections = find_tag_sections(reply, "<think>", "</think>");
    const std::string stripped = remove_sections(reply, sections);
    return std::string(text::trim(stripped));
}

MemoryExtraction extract_memory_block(std::string_view reply) {
    const auto sections = find_tag_sections(reply, "<memory>", "</memory>");
    if (sections.empty()) return {std::string(reply), std::nullopt};
    const auto& first = sections.front();
    const std::string_view inner =
        text::trim(reply.substr(first.inner_begin, first.inner_end - first.inner_begin));
    const std::string visible = remove_sections(reply, sections);
    MemoryExtraction out{std::string(text::trim(visible)), std::nullopt};
    if (!inner.empty()) out.memory_block = std::string(inner);
    return out;
}

}  // namespace velmora::llm
