#pragma once

// UTF-8 and white-space helpers shared by every layer.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {

// Unicode White_Space property (the 25 code points of PropList.txt).
bool is_white_space(char32_t c);

// Decodes the code point starting at `pos`; advances `pos`. Invalid bytes decode as U+FFFD,
// one byte at a time.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Trims White_Space at both ends (or one end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Joins the White_Space-separated words of `text` with one space.
std::string collapse_white_space(std::string_view text);

// Number of code points (Unicode scalar values).
std::size_t char_count(std::string_view text);
// The first `count` code points, never splitting a UTF-8 sequence.
std::string_view take_chars(std::string_view text, std::size_t count);
// Byte offset of code point `count` (text.size() when shorter).
std::size_t byte_offset_of_char(std::string_view text, std::size_t count);

// ASCII case helpers (no locale): only A-Z and a-z are folded, every other byte is compared as
// it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// Unicode lower case (invalid UTF-8 is first replaced, as in to_valid_utf8).
std::string unicode_lower(std::string_view text);

}  // namespace velmora::text
