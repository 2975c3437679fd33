// The reply tag scanner over any reply text: sections lie inside the text in order, and cutting
// them out of valid UTF-8 leaves valid UTF-8.

#include <glib.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/tag_sections.hpp"
#include "harness.hpp"
#include "llm/reply_tags.hpp"

namespace {

namespace llm = velmora::llm;

// With an explicit length g_utf8_validate also rejects NUL bytes, so text holding one counts as
// invalid here.
bool valid_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Walks the sections once, carrying the end of the last one, so overlap and disorder both fail.
// For "a<think>b</think>" the offsets begin 1, inner_begin 8, inner_end 9, end 17 satisfy every
// check.
void check_sections(std::string_view text, std::string_view open, std::string_view close) {
    const auto sections = velmora::text::find_tag_sections(text, open, close);
    std::size_t previous_end = 0;
    for (const auto& s : sections) {
        // Equality is allowed: one section may start right where the previous one ended.
        VELMORA_FUZZ_CHECK(previous_end <= s.begin);
        // An empty section is allowed, so the inner bounds may meet, but the tags themselves must
        // take up room.
        VELMORA_FUZZ_CHECK(s.begin < s.inner_begin && s.inner_begin <= s.inner_end);
        VELMORA_FUZZ_CHECK(s.inner_end < s.end && s.end <= text.size());
        VELMORA_FUZZ_CHECK(text[s.begin] == '<' && text[s.inner_end] == '<');
        previous_end = s.end;
    }
    velmora::fuzz::note(open, sections.empty() ? "none" : sections.size() == 1 ? "one" : "many");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> tags = {{
        {"<think>", "</think>"},
        {"<memory>", "</memory>"},
        {"<image>", "</image>"},
    }};
    for (const auto& [open, close] : tags) check_sections(text, open, close);

    // Taken from the input first, because broken input says nothing about the cutting: its results
    // are checked for size but not for encoding.
    const bool was_valid = valid_utf8(text);
    const std::string stripped = llm::strip_think_tags(text);
    VELMORA_FUZZ_CHECK(stripped.size() <= text.size());
    const auto extraction = llm::extract_memory_block(text);
    VELMORA_FUZZ_CHECK(extraction.visible.size() <= text.size());
    if (was_valid) {
        VELMORA_FUZZ_CHECK(valid_utf8(stripped));
        VELMORA_FUZZ_CHECK(valid_utf8(extraction.visible));
        VELMORA_FUZZ_CHECK(!extraction.memory_block || valid_utf8(*extraction.memory_block));
    }
    // A block without content has to be reported as no block at all.
    VELMORA_FUZZ_CHECK(!extraction.memory_block || !extraction.memory_block->empty());
    velmora::fuzz::note("memory", extraction.memory_block ? "block" : "none");
    return 0;
}
