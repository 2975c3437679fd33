#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::llm {

// One `<open>…</close>` section found by `find_tag_sections`: byte offsets into the text.
struct TagSection {
    std::size_t begin = 0;        // first byte of the opening tag
    std::size_t end = 0;          // one past the closing tag
    std::size_t inner_begin = 0;  // first byte after the opening tag
    std::size_t inner_end = 0;    // first byte of the closing tag
};

// Every non-overlapping section from an opening tag to the first closing tag after it, left to
// right. Tags match in any letter case (the Kelvin sign counts as a `k`, as Unicode case folding
// has it) and sections may span lines. An opening tag without a later closing tag is no section.
std::vector<TagSection> find_tag_sections(std::string_view text, std::string_view open_tag,
                                          std::string_view close_tag);

// The reply without its `<think>` sections, trimmed.
std::string strip_think_tags(std::string_view reply);

struct MemoryExtraction {
    std::string visible;
    std::optional<std::string> memory_block;
};

// Cuts every `<memory>` block out of the reply; hands back the first block's content.
MemoryExtraction extract_memory_block(std::string_view reply);

}  // namespace velmora::llm
