/*
 * Separates the tagged sections of a model's reply from the text the user sees. Both functions
 * look up the sections first and then cut them out with remove_sections.
 */
#include "llm/reply_tags.hpp"

#include "core/tag_sections.hpp"
#include "core/text.hpp"

namespace velmora::llm {

namespace {

// Needs the sections in ascending order without overlap, since s.begin - at is unsigned.
std::string remove_sections(std::string_view reply, const std::vector<text::TagSection>& sections) {
    std::string out;
    out.reserve(reply.size());
    std::size_t at = 0;
    for (const auto& s : sections) {
        out.append(reply.substr(at, s.begin - at));
        at = s.end;
    }
    out.append(reply.substr(at));
    return out;
}

}  // namespace

std::string strip_think_tags(std::string_view reply) {
    const auto sections = text::find_tag_sections(reply, "<think>", "</think>");
    const std::string stripped = remove_sections(reply, sections);
    return std::string(text::trim(stripped));
}

MemoryExtraction extract_memory_block(std::string_view reply) {
    const auto sections = text::find_tag_sections(reply, "<memory>", "</memory>");
    // Without a block the reply comes back untrimmed.
    if (sections.empty()) return {std::string(reply), std::nullopt};
    const auto& first = sections.front();
    const std::string_view inner =
        text::trim(reply.substr(first.inner_begin, first.inner_end - first.inner_begin));
    const std::string visible = remove_sections(reply, sections);
    MemoryExtraction out{std::string(text::trim(visible)), std::nullopt};
    // A blank first block is still cut from the visible text but leaves memory_block empty.
    if (!inner.empty()) out.memory_block = std::string(inner);
    return out;
}

}  // namespace velmora::llm
