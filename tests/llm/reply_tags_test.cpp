/*
 * Checks the two functions that take tagged sections out of a model reply: one drops think
 * sections, the other separates the first memory block from the text shown to the user. Both match
 * tags without regard to case, end a section at the first closing tag and leave an unclosed
 * section in place. Table rows pin down the exact white space that remains, and a last test feeds
 * both functions very long input.
 */
#include "llm/reply_tags.hpp"

#include <gtest/gtest.h>

namespace velmora::llm {
namespace {

// Removal joins the text on both sides without collapsing spaces, which is why `Hello  world`
// keeps two. Only the ends of the result are trimmed.
TEST(ReplyTags, StripThinkTags) {
    struct Case {
        const char* name;
        std::string reply;
        std::string expected;
    } cases[] = {
        {"two sections, mixed case", "<think>a</think>Hello <THINK>b\nc</Think> world",
         "Hello  world"},
        {"multi-line section", "  <think>\nline one\nline two\n</think>\n\nHi!\n", "Hi!"},
        {"unclosed opening stays", "  <think>still thinking... Hi ", "<think>still thinking... Hi"},
        {"lone closing tag stays", "Hi</think> there", "Hi</think> there"},
        {"lazy: ends at the first closing tag", "<think>a</think>keep</think>", "keep</think>"},
        {"nested opening belongs to the first section", "<think><think>x</think>y</think>z",
         "y</think>z"},
        {"kelvin sign folds to k", "<thin\u212A>x</THIN\u212A>ok", "ok"},
        {"near-miss tags stay", "<thinking>x</thinking>", "<thinking>x</thinking>"},
        {"unicode white space trimmed", "\u3000<think>x</think>Hi\u2028", "Hi"},
        {"only a section", "<think>x</think>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_think_tags(c.reply), c.expected) << c.name;
}

// The visible text is trimmed only when a block was removed; a reply without a complete block
// comes back unchanged, outer spaces included. A block of blanks is still cut out but yields no
// content.
TEST(ReplyTags, ExtractMemoryBlock) {
    struct Case {
        const char* name;
        std::string reply;
        std::string visible;
        std::optional<std::string> block;
    } cases[] = {
        {"block on its own lines", "Nice to meet you!\n\n<memory>\n{\"a\":1}\n</memory>\n",
         "Nice to meet you!", "{\"a\":1}"},
        {"mixed case tags", "Hi <MeMoRy> {\"x\": 2} </MEMORY>", "Hi", "{\"x\": 2}"},
        {"two blocks: first returned, both removed",
         "A <memory>one</memory> B <memory>two</memory> C", "A  B  C", "one"},
        {"blank block", "<memory>   </memory> word", "word", std::nullopt},
        {"empty block", "x<memory></memory>", "x", std::nullopt},
        {"unclosed block", "  Hi <memory>{\"a\":1}  ", "  Hi <memory>{\"a\":1}  ", std::nullopt},
        {"no block keeps the reply untrimmed", "  Hi  ", "  Hi  ", std::nullopt},
        {"inner white space kept", "a\n\n b <memory>x\n y</memory>", "a\n\n b", "x\n y"},
        {"unicode white space around the content", "<memory>\u00a0\u2003v\u205f</memory>ok", "ok",
         "v"},
        {"lazy: first closing tag ends the block", "<memory>a</memory>b</memory>", "b</memory>",
         "a"},
    };
    for (const auto& c : cases) {
        const auto out = extract_memory_block(c.reply);
        EXPECT_EQ(out.visible, c.visible) << c.name;
        EXPECT_EQ(out.memory_block, c.block) << c.name;
    }
}

// Each `<` could begin a closing tag, so a scan that started over at each one would take quadratic
// time on these inputs. No time limit is asserted; such a scan would show as a very slow test.
TEST(ReplyTags, LongRepliesScanInOnePass) {
    std::string reply(200000, 'x');
    reply += "<think>";
    reply += std::string(200000, '<');
    reply += "</think>";
    EXPECT_EQ(strip_think_tags(reply), std::string(200000, 'x'));
    std::string unclosed(100000, '<');
    EXPECT_EQ(extract_memory_block("<memory>" + unclosed).memory_block, std::nullopt);
}

}  // namespace
}  // namespace velmora::llm
