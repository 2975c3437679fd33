/*
 * Decodes, encodes, trims, counts and lower-cases UTF-8 held in plain byte strings.
 * next_code_point is the one decoder: inside the text it moves `pos` by at least one byte, so the
 * loops built on it end on valid and invalid input alike. The trimming and slicing functions
 * return views into the caller's bytes, which must outlive them, while the functions that change
 * text build new strings.
 */
#include "core/text.hpp"

#include "core/handle.hpp"

namespace velmora::text {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF, so the top two bits decide.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    // ASCII is settled here, so ordinary letters skip the tests below.
    if (c < 0x80) return c == 0x20;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

// The lead byte fixes the length, its payload bits and the smallest value that length may encode.
// A failure moves `pos` by one byte only, so the bytes after a bad lead are decoded afresh: E2 82
// 41 gives U+FFFD, U+FFFD, then 'A'. At the end of the text it returns U+FFFD without moving, so
// loops must test `pos` themselves.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return replacement;
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms, and F5 and above start nothing valid, so they
    // join stray continuation bytes in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return replacement;
    }
    // `pos` is inside the text here, so the subtraction cannot wrap; the test keeps the loop below
    // within bounds.
    if (text.size() - pos < length) {
        ++pos;
        return replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte)) {
            ++pos;
            return replacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        ++pos;
        return replacement;
    }
    pos += length;
    return value;
}

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        // A real U+FFFD in the input is copied like any other valid sequence.
        if (c == replacement && pos - start == 1) {
            // A failed decode moves one byte and a real U+FFFD three, so the length tells them
            // apart.
            append_utf8(out, replacement);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(next_code_point(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    // Scan forward so the end is always found on a code-point boundary.
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        // `end` follows the last character that is not white space: "a b  " gives 3, and blank
        // text leaves it at 0.
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        if (is_white_space(c)) {
            // A space is owed only after some output, so leading white space adds nothing, and one
            // still owed at the end is dropped.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        out.append(text.substr(start, pos - start));
    }
    return out;
}

// An invalid byte counts as one character, just as to_valid_utf8 would replace it.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        next_code_point(text, pos);
        ++count;
    }
    return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) next_code_point(text, pos);
    return pos;
}

std::string_view take_chars(std::string_view text, std::size_t count) {
    return text.substr(0, byte_offset_of_char(text, count));
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Lowering can change the byte length (the three-byte Kelvin sign becomes a one-byte k), so
// offsets into `text` do not fit the result. g_utf8_strdown needs valid UTF-8, so the repair comes
// first.
std::string unicode_lower(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    const core::GCharPtr lowered(g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())));
    return lowered ? std::string(lowered.get()) : valid;
}

}  // namespace velmora::text
