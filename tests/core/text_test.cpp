/*
 * Checks the text helpers for UTF-8 decoding and repair, white space, cutting by characters and
 * lower-casing, using tables of byte strings written as hex escapes. One rule runs through the
 * UTF-8 tests: a byte that is not part of a well-formed sequence counts as one character of its
 * own, and repair turns it into one U+FFFD. Counting, cutting and repairing therefore have to
 * agree on where characters begin. White space means the Unicode property, while the ASCII case
 * helpers touch only A to Z.
 */
#include "core/text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

// Encodes a single code point into a fresh string, as append_utf8 only adds to an existing one.
std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

TEST(WhiteSpace, EveryMemberOfThePropertyIsWhiteSpace) {
    const std::vector<char32_t> members = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    // Guards the table itself, so that a row lost in an edit does not quietly shrink the check.
    ASSERT_EQ(members.size(), 25u);
    // The cast prints the code point as a hex number, as a narrow stream does not write char32_t
    // as a character.
    for (char32_t c : members) EXPECT_TRUE(is_white_space(c)) << std::hex << unsigned(c);
}

TEST(WhiteSpace, LookalikesAreNotWhiteSpace) {
    // Zero-width space, Mongolian vowel separator (dropped from the property), BOM, and the
    // neighbours of each range.
    for (char32_t c : {0x00u,   0x08u,   0x0Eu,   0x1Fu,   0x21u,   0x84u,   0x86u,
                       0x9Fu,   0xA1u,   0x180Eu, 0x1FFFu, 0x200Bu, 0x200Cu, 0x200Du,
                       0x2027u, 0x202Au, 0x2060u, 0x2FFFu, 0x3001u, 0xFEFFu, 0x10FFFFu}) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << unsigned(c);
    }
}

// The rows cover lengths of one to four bytes and end with U+10FFFF, the highest code point.
TEST(Utf8, DecodesEachSequenceLength) {
    struct Case {
        std::string_view bytes;
        char32_t expected;
    };
    const Case cases[] = {
        {"A", U'A'},
        {"\xC3\xA9", 0xE9},              // é
        {"\xE2\x82\xAC", 0x20AC},        // €
        {"\xF0\x9F\x98\x80", 0x1F600},   // 😀
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},  // last scalar value
    };
    for (const auto& c : cases) {
        // next_code_point reads at `pos` and moves it past the sequence. Each row holds one code
        // point, so `pos` has to end at the size of the input, and encoding the result again must
        // give the same bytes.
        std::size_t pos = 0;
        EXPECT_EQ(next_code_point(c.bytes, pos), c.expected) << c.bytes;
        EXPECT_EQ(pos, c.bytes.size()) << c.bytes;
        EXPECT_EQ(utf8(c.expected), c.bytes);
    }
}

// Replacement goes byte by byte and not by sequence: the encoded surrogate ED A0 80 gives three
// U+FFFD, and a four-byte form past the range gives four. In "\xC3(" the bracket is not swallowed
// by the incomplete sequence before it.
TEST(Utf8, InvalidBytesBecomeOneReplacementEach) {
    struct Case {
        std::string_view name;
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated 3-byte", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated at end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong 3-byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"0xFF", "\xFF", "\xEF\xBF\xBD"},
        {"interrupted by ASCII", "\xC3(", "\xEF\xBF\xBD("},
        {"valid text untouched", "h\xC3\xA9llo \xF0\x9F\x98\x80 \xEF\xBF\xBD",
         "h\xC3\xA9llo \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.name;
        // Counting the raw input must give the same number as counting its repaired form, so
        // char_count needs no repair beforehand: "\xE2\x82" counts 2 either way.
        EXPECT_EQ(char_count(c.input), char_count(c.expected)) << c.name;
    }
}

// A surrogate and a value past U+10FFFF have no valid encoding, so append_utf8 writes U+FFFD in
// their place and the output stays well formed.
TEST(Utf8, AppendReplacesNonScalarValues) {
    EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8(0x110000), "\xEF\xBF\xBD");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string_view input;
        std::string_view both;
        std::string_view start;
        std::string_view end;
    };
    // Each row gives the result of trimming both ends, the start only and the end only. White
    // space inside the text is kept in all three.
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        // NBSP, ideographic space, line separator, NEL around non-ASCII text.
        {"\xC2\xA0\xE3\x80\x80h\xC3\xA9\xE2\x80\xA8\xC2\x85", "h\xC3\xA9",
         "h\xC3\xA9\xE2\x80\xA8\xC2\x85", "\xC2\xA0\xE3\x80\x80h\xC3\xA9"},
        // A zero-width space and a BOM are content, not white space.
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF",
         "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        // Invalid bytes are content and never split.
        {" \xE2\x82 ", "\xE2\x82", "\xE2\x82 ", " \xE2\x82"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.both) << c.input;
        EXPECT_EQ(trim_start(c.input), c.start) << c.input;
        EXPECT_EQ(trim_end(c.input), c.end) << c.input;
    }
}

TEST(CollapseWhiteSpace, JoinsWordsWithOneSpace) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // Runs of mixed white space become one ASCII space, even where the source had a wide Unicode
    // one, and runs at either end vanish. Text made only of white space gives an empty string.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"one", "one"},
        {"  one \t two\n\nthree  ", "one two three"},
        {"caf\xC3\xA9\xE2\x80\x83\xE2\x80\x83na\xC3\xAFve", "caf\xC3\xA9 na\xC3\xAFve"},
        {"\xE3\x80\x80\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x80\xE8\xAA\x9E\xE3\x80\x80",
         "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E"},
        {"a\xE2\x80\x8B b", "a\xE2\x80\x8B b"},  // zero-width space stays inside a word
        {"a\xE1\xA0\x8E b", "a\xE1\xA0\x8E b"},  // so does U+180E
    };
    for (const auto& c : cases) EXPECT_EQ(collapse_white_space(c.input), c.expected) << c.input;
}

TEST(TakeChars, CutsOnCodePointBoundaries) {
    // "a" + é (2 bytes) + € (3 bytes) + 😀 (4 bytes) + "z"
    const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    struct Case {
        std::size_t count;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, ""},
        {1, "a"},
        {2, "a\xC3\xA9"},
        {3, "a\xC3\xA9\xE2\x82\xAC"},
        {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {5, text},
        {99, text},
    };
    // The characters end at bytes 1, 3, 6, 10 and 11. Asking for more than five, as the last row
    // does with 99, gives the whole text and offset 11.
    EXPECT_EQ(char_count(text), 5u);
    for (const auto& c : cases) {
        EXPECT_EQ(take_chars(text, c.count), c.expected) << c.count;
        // The byte offset of character n must equal the length of the first n characters, which
        // ties the two functions together.
        EXPECT_EQ(byte_offset_of_char(text, c.count), c.expected.size()) << c.count;
    }
}

TEST(TakeChars, EmojiSequencesCountEachScalar) {
    // Thumbs up + skin tone modifier: two scalars, eight bytes.
    const std::string_view thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    // What a reader sees as one emoji is two code points, so a cut after one character keeps the
    // thumb and drops the skin tone.
    EXPECT_EQ(char_count(thumbs), 2u);
    EXPECT_EQ(take_chars(thumbs, 1), "\xF0\x9F\x91\x8D");
    // Invalid bytes count one each and are cut between them.
    EXPECT_EQ(char_count("\xE2\x82x"), 3u);
    // The two bytes of the cut-off sequence are separate characters here, so the result may itself
    // be invalid UTF-8.
    EXPECT_EQ(take_chars("\xE2\x82x", 1), "\xE2");
}

TEST(AsciiLower, LeavesNonAsciiAlone) {
    EXPECT_EQ(ascii_lower("HeLLo World 42"), "hello world 42");
    EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ÉTÉ: only T changes
}

TEST(AsciiCase, ComparesFoldingOnlyAsciiLetters) {
    struct Case {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
        bool prefix;  // b starts a
    };
    // '[' and '{' differ by 0x20, as do '@' and the backquote, which is the same distance as
    // between upper and lower case letters. Folding by that bit alone would wrongly make them
    // equal. The NUL row passes explicit lengths, so the letters after the NUL are compared too.
    const Case cases[] = {
        {"same", "content-type", "content-type", true, true},
        {"mixed case", "Content-Type", "CONTENT-type", true, true},
        {"empty", "", "", true, true},
        {"longer", "Content-Type2", "content-type", false, true},
        {"shorter", "content", "content-type", false, false},
        {"one letter differs", "Untitled Chat", "Untitled Chan", false, false},
        // Only A-Z fold: the bytes around them are compared as they are.
        {"punctuation next to letters", "[", "{", false, false},
        {"at sign and backquote", "@`", "`@", false, false},
        {"non-ASCII letters", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false, false},
        {"Kelvin sign is not K", "\xE2\x84\xAA", "k", false, false},
        {"NUL counts", std::string_view("a\0b", 3), std::string_view("A\0B", 3), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.name;
        // Equality has to hold in both directions. The prefix check below is not symmetric, so it
        // is made one way only.
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.name << " (swapped)";
        EXPECT_EQ(starts_with_ignoring_ascii_case(c.a, c.b), c.prefix) << c.name;
    }
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_lower('['), '[');
    // A byte from a multi-byte sequence passes through the single-character form unchanged, also
    // where char is signed and the byte is negative.
    EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

// Unlike ascii_lower, which leaves the bytes of É alone, this one lowers them, and it repairs the
// text on the way: the lone FF comes out as U+FFFD.
TEST(UnicodeLower, LowersEveryScriptAndReplacesInvalidBytes) {
    EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89 GPT-4O"), "\xC3\xA9t\xC3\xA9 gpt-4o");  // été
    EXPECT_EQ(unicode_lower("A\xFF"), "a\xEF\xBF\xBD");
    EXPECT_EQ(unicode_lower(""), "");
}

}  // namespace
}  // namespace velmora::text
