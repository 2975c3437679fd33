/*
 * Checks how chat messages are scored for importance, how the best are picked, and how messages
 * are turned into transcript lines and a fallback summary. It works on messages built in memory
 * and needs no database. The selection cases rest on the scores from the first test, so a changed
 * weight can change which positions are expected there.
 */
#include "memory/salience.hpp"

#include <gtest/gtest.h>

namespace velmora::memory {
namespace {

// The attachments are empty objects, since only their number matters here. The count must not be
// negative, as resize would take it for a huge size.
model::ChatMessage msg(std::string role, std::string content, int attachments = 0) {
    model::ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.attachments.resize(attachments);
    return m;
}

// Points add up: 2 for a user message, 3 for attachments, 3 for a keyword, 1 for a question mark,
// and 2 above 220 bytes or 3 above 500. A user's "?" with one attachment thus gets 6. White space
// alone gives 0, whatever is attached.
TEST(Salience, Scores) {
    struct Case {
        const char* name;
        model::ChatMessage message;
        int32_t score;
    } cases[] = {
        {"a lone question mark is content", msg("user", " \n\t ?", 1), 2 + 3 + 1},
        {"only white space", msg("user", "  \n ", 2), 0},
        {"220 bytes", msg("user", std::string(220, 'x')), 2},
        {"221 bytes", msg("user", std::string(221, 'x')), 4},
        {"500 bytes", msg("user", std::string(500, 'x')), 4},
        {"501 bytes", msg("user", std::string(501, 'x')), 5},
        {"bytes, not characters",
         msg("assistant",
             [] {
                 // Each of these characters takes two bytes, so 120 of them make 240 bytes and
                 // pass the limit of 220 that a count of characters would not reach.
                 std::string s;
                 for (int i = 0; i < 120; ++i) s += "\u00e9";
                 return s;
             }()),
         2},
        {"several keywords count once", msg("assistant", "I promise I will never forget"), 3},
        {"upper-case keyword", msg("assistant", "REMEMBER THIS"), 3},
        {"typographic apostrophe", msg("assistant", "Don\u2019t"), 0},
        {"plain apostrophe", msg("assistant", "Don't"), 3},
        {"plan and question", msg("assistant", "What do you plan to do tomorrow?"), 4},
        {"substring match", msg("assistant", "a planet"), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(score_message_salience(c.message), c.score) << c.name;
}

TEST(Salience, Selection) {
    // Messages that score 0 are never used to fill the limit, so the result can be smaller than
    // asked for.
    std::vector<model::ChatMessage> none = {msg("user", " "), msg("assistant", "")};
    EXPECT_TRUE(select_salient_messages(none, 4).empty());

    // Equal scores: the later message wins.
    std::vector<model::ChatMessage> ties = {msg("assistant", "a"),    msg("assistant", "b"),
                                            msg("assistant", "plan"), msg("assistant", "c"),
                                            msg("assistant", "d"),    msg("assistant", "plan")};
    EXPECT_EQ(select_salient_messages(ties, 1), (std::set<std::size_t>{5}));

    std::vector<model::ChatMessage> pairs = {
        msg("user", "remember my job?"),  // 6, followed by an assistant reply
        msg("assistant", "ok"),
        msg("user", "hi"),  // 2, followed by a system message
        msg("system", "x"),
        msg("user", "later"),  // 5, last: no follower inside the list
    };
    // Positions 0 and 4 win with 6 and 5. Position 1 comes along as the assistant's reply to a
    // chosen user message and does not count towards the limit.
    EXPECT_EQ(select_salient_messages(pairs, 2), (std::set<std::size_t>{0, 1, 4}));
    // The third place goes to position 2. Its follower is a system message, so it is not pulled
    // in.
    EXPECT_EQ(select_salient_messages(pairs, 3), (std::set<std::size_t>{0, 1, 2, 4}));
}

TEST(Salience, TranscriptAndFallbackSummary) {
    EXPECT_EQ(format_transcript_line(msg("user", "Hi there")), "User: Hi there");
    EXPECT_EQ(format_transcript_line(msg("tool", "x")), "Message: x");
    EXPECT_EQ(format_transcript_line(msg("system", "x")), "System: x");
    // The text is 500 characters but 1000 bytes. The cut keeps 400 whole characters, so none is
    // split in the middle.
    std::string long_text;
    for (int i = 0; i < 500; ++i) long_text += "\u00e9";
    std::string expected = "Companion: ";
    for (int i = 0; i < 400; ++i) expected += "\u00e9";
    EXPECT_EQ(format_transcript_line(msg("assistant", long_text)), expected);

    EXPECT_EQ(summarize_earlier_context(std::nullopt, {}),
              "\u2022 Earlier conversation context summarized.");
    // A blank summary counts as none. A tool message is labelled Companion here, unlike in a
    // transcript line.
    EXPECT_EQ(summarize_earlier_context(std::string("   "), {msg("tool", "a")}),
              "\u2022 Companion: a");
    // The old summary is trimmed only at its ends, and messages keep their spaces. The first three
    // messages are used, each cut to 160 characters, and the fourth is dropped.
    EXPECT_EQ(
        summarize_earlier_context(std::string("  old\nsummary "),
                                  {msg("user", " u "), msg("system", "s"),
                                   msg("assistant", std::string(200, 'z')), msg("user", "fourth")}),
        "old\nsummary\n\u2022 User:  u \n\u2022 Companion: s\n\u2022 Companion: " +
            std::string(160, 'z'));
}

}  // namespace
}  // namespace velmora::memory
