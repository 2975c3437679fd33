#pragma once

// The one scanner for `<tag>…</tag>` sections in model text: the reply shown, the memory block
// and the stored preview all cut the same sections.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::text {

// A tag found by `find_tag`: byte offsets into the text.
struct TagHit {
    std::size_t begin = 0;  // the '<'
    std::size_t end = 0;    // one past the tag
};

// The first `tag` (lower-case ASCII) at or after `from`, in any letter case: the Kelvin sign
// counts as a `k`, as Unicode case folding has it.
std::optional<TagHit> find_tag(std::string_view text, std::string_view tag, std::size_t from = 0);

// One `<open>…</close>` section found by `find_tag_sections`: byte offsets into the text.
struct TagSection {
    std::size_t begin = 0;        // first byte of the opening tag
    std::size_t end = 0;          // one past the closing tag
    std::size_t inner_begin = 0;  // first byte after the opening tag
    std::size_t inner_end = 0;    // first byte of the closing tag
};

// Every non-overlapping section from an opening tag to the first closing tag after it, left to
// right, matched as `find_tag` matches; sections may span lines. An opening tag without a later
// closing tag is no section.
std::vector<TagSection> find_tag_sections(std::string_view text, std::string_view open_tag,
                                          std::string_view close_tag);

}  // namespace velmora::text
