/*
 * Exercises conversation storage against a test database: deriving titles and previews, estimating
 * tokens, storing and replacing messages, loading them in order, and deleting whole conversations
 * with their attachments and files. The first tests call pure text functions through tables of
 * cases; the rest share a fixture whose helpers insert a message and read back the session row. A
 * typical test stores through the public functions, bends rows with raw SQL where a state is hard
 * to reach, then checks rows, files and return values. Several tests inject a failing trigger to
 * prove which operations roll back as a whole and which do not.
 */
#include "db/conversations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/attachments.hpp"
#include "db/memory_writes.hpp"
#include "support/storage_db.hpp"

namespace velmora::db {
namespace {

using testing::query_column;
using testing::query_rows;

// A title is built by trimming, turning each run of white space into one blank and keeping at most
// 48 code points. Text that is blank after trimming becomes "New conversation", a title that
// is_default_title recognises, so such a session can still be named later.
TEST(SessionTitle, CollapsesWhiteSpaceAndCutsByCodePoint) {
    const std::string sixty(60, 'a');
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    // The cut counts code points, not bytes. Thirty x and twenty two-byte characters make 50 code
    // points, so 18 of the twenty survive (30 + 18 = 48) although the result is 66 bytes long.
    // With 47 letters before two emoji, exactly one emoji fits and must not be split.
    const Case cases[] = {
        {"blanks and breaks", "  hello \n\n   world\t ", "hello world"},
        {"unicode white space", "\u3000hi\u00a0\u2028there\u0085", "hi there"},
        {"white space only", " \t\n\u2003 ", "New conversation"},
        {"empty", "", "New conversation"},
        {"60 ascii characters", sixty, std::string(48, 'a')},
        {"multi-byte characters count once",
         std::string(30, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                "\u00e9\u00e9\u00e9\u00e9",
         std::string(30, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"emoji at the cut", std::string(47, 'b') + "\U0001F600\U0001F600",
         std::string(47, 'b') + "\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(make_session_title(c.input), c.expected);
    }
}

// Previews drop think sections first, then collapse white space and keep at most 120 code points.
// Tags match whatever their case, an unclosed section swallows the rest of the text, and a result
// with nothing left becomes "No messages yet".
TEST(SessionPreview, DropsReasoningSections) {
    const std::string two_hundred(200, 'r');
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    // Removing a section adds no blank of its own: text that touches the tags on both sides is
    // joined directly, while in the three-word case the line break and blanks already around the
    // sections separate the words. A close tag without an open one is ordinary text, and a longer
    // tag name such as thinking does not match.
    const Case cases[] = {
        {"section first, mixed-case tags", "<THINK>planning\nsteps</ThInK>  The answer.",
         "The answer."},
        {"unclosed section", "Before it <think>never closed", "Before it"},
        {"only a section", "<think>all of it</think>", "No messages yet"},
        {"two sections between three words", "one<think>a</think>\ntwo <think>b</think> three",
         "one two three"},
        {"close tag before any open tag stays", "a </think> b", "a </think> b"},
        {"a closed section, then an unclosed one", "a <think>x</think> b <think>y", "a b"},
        {"kelvin sign folds to k, as in the reply shown",
         "a <thin\u212A>x</THIN\u212A> b <thin\u212A>y", "a b"},
        {"near-miss tags stay", "<thinking>x</thinking>", "<thinking>x</thinking>"},
        {"200 characters", two_hundred, std::string(120, 'r')},
        {"multi-byte text is cut by code point", std::string(119, 'z') + "\u00fc\u00fc",
         std::string(119, 'z') + "\u00fc"},
        {"multi-byte text around a section", "\u00e4<think>\u00f6</think>\u00fc", "\u00e4\u00fc"},
        {"blank", " \n ", "No messages yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(remove_think_sections(c.input), c.expected);
    }
}

// The comparison ignores case and outer white space but does not collapse inner blanks, so "New
// conversation" with two blanks counts as a chosen title. An empty or blank title counts as
// default.
TEST(SessionTitle, DefaultTitles) {
    const std::pair<const char*, bool> cases[] = {
        {"New conversation", true},
        {"New Conversation", true},
        {"  NEW CONVERSATION \n", true},
        {"", true},
        {"   ", true},
        {"New conversation!", false},
        {"New  conversation", false},
        {"Trip plans", false},
    };
    for (const auto& [title, expected] : cases) {
        EXPECT_EQ(is_default_title(title), expected) << '"' << title << '"';
    }
}

// Messages take a quarter of their byte length, rounded down but never below 1, so an empty
// message still costs one token. Summaries round up instead (10 bytes give 3) and may be 0.
// Changing one rounding to match the other breaks these figures.
TEST(TokenCounts, ByUtf8Bytes) {
    EXPECT_EQ(message_token_count("abc"), 1);
    EXPECT_EQ(message_token_count("abcdefgh"), 2);
    EXPECT_EQ(message_token_count("\u4e00\u4e01\u4e02\u4e03"), 3);  // 12 bytes
    EXPECT_EQ(message_token_count(""), 1);
    EXPECT_EQ(summary_token_count("0123456789"), 3);
    EXPECT_EQ(summary_token_count(""), 0);
}

class Conversations : public testing::StorageDb {
  protected:
    // Stores a message that the test needs to exist. It uses EXPECT because ASSERT cannot return
    // from a function with a result; after a failure the test goes on with a default message. The
    // error text is evaluated only when the expectation fails.
    model::ChatMessage insert(std::string_view conversation, std::string_view role,
                              std::string_view content) {
        auto message = insert_message(conn(), conversation, role, content);
        EXPECT_TRUE(message.has_value()) << message.error();
        return message.value_or(model::ChatMessage{});
    }
    // Returns title, preview and updated_at in that order, which is what the indexes [0], [1] and
    // [2] mean in the tests below. A missing session gives an empty vector, so indexing is valid
    // only where the row is known to exist.
    std::vector<std::optional<std::string>> session(std::string_view id) {
        auto rows = query_rows(conn(),
                               "SELECT title, preview, updated_at FROM "
                               "conversation_sessions WHERE id = '" +
                                   std::string(id) + "'");
        return rows.empty() ? std::vector<std::optional<std::string>>{} : rows.front();
    }
};

// An assistant message can open a conversation: it creates the session and fills the preview, but
// the title stays at the default until a user message arrives. The session's updated_at takes the
// created_at of the message just stored.
TEST_F(Conversations, FirstMessageCreatesTheSessionAndUserMessageNamesIt) {
    auto opening = insert("c1", "assistant", "<think>hm</think>Hi, I am here.");
    EXPECT_EQ(opening.conversation_id, "c1");
    EXPECT_EQ(opening.role, "assistant");
    EXPECT_EQ(opening.content, "<think>hm</think>Hi, I am here.");  // stored as given
    // The reasoning section counts towards the tokens although the preview hides it: the whole
    // content is 31 bytes, and 31 / 4 rounded down is 7. The visible part alone, 14 bytes, would
    // give 3.
    EXPECT_EQ(opening.token_count, 7);
    EXPECT_TRUE(opening.attachments.empty());
    EXPECT_EQ(opening.id.size(), 36u);
    EXPECT_EQ(session("c1"), (std::vector<std::optional<std::string>>{
                                 "New conversation", "Hi, I am here.", opening.created_at}));
    EXPECT_EQ(scalar("SELECT mode FROM conversation_sessions WHERE id = 'c1'"), "chat");

    // The cut comes before the collapsing here. The first 48 stored characters end at the y of
    // "you"; removing the surplus blanks leaves a title of 44 characters. Collapsing first would
    // leave room for "you t". The preview works on the whole text and so keeps the full question.
    auto question =
        insert("c1", "user", "  Where   should we\ngo \u00e0 Paris this summer, do you think? ");
    // The title comes from the first 48 characters as stored, blanks included.
    EXPECT_EQ(session("c1")[0], "Where should we go \u00e0 Paris this summer, do y");
    EXPECT_EQ(session("c1")[1], "Where should we go \u00e0 Paris this summer, do you think?");
    EXPECT_EQ(session("c1")[2], question.created_at);
}

TEST_F(Conversations, GivenTitleSurvivesLaterMessages) {
    insert("c1", "user", "first question");
    // Renaming cleans the title the same way a derived one is cleaned, so the stored form is
    // "Summer trip". From then on it is no longer a default title, and neither later replies nor
    // later questions may overwrite it.
    ASSERT_TRUE(rename_session(conn(), "c1", "  Summer   trip "));
    EXPECT_EQ(session("c1")[0], "Summer trip");
    insert("c1", "assistant", "reply");
    insert("c1", "user", "another question");
    EXPECT_EQ(session("c1")[0], "Summer trip");

    // A title that is still a default one follows the first user message again.
    ASSERT_TRUE(rename_session(conn(), "c1", "new CONVERSATION"));
    // Storing an assistant reply is enough to trigger the retitling. The source is the oldest user
    // message, not the newest, so "another question" must not appear here.
    insert("c1", "assistant", "reply");
    EXPECT_EQ(session("c1")[0], "first question");
}

// Message times can tie, so the order of storing has to break the tie. Every second message is a
// reply, which also shows that the role plays no part in the order.
TEST_F(Conversations, SameSecondMessagesKeepTheirStoredOrder) {
    std::vector<std::string> stored;
    for (int i = 0; i < 12; ++i)
        stored.push_back(insert("c1", i % 2 ? "assistant" : "user", "m" + std::to_string(i)).id);
    // Giving all twelve rows one identical time leaves nothing but the stored order to sort by.
    // Without this the test could pass on differing times alone.
    testing::exec_ok(conn(), "UPDATE conversations SET created_at = '2025-02-02T10:00:00+00:00'");

    auto all = load_all_messages(conn());
    ASSERT_TRUE(all.has_value()) << all.error();
    std::vector<std::string> ids;
    for (const auto& m : *all) ids.push_back(m.id);
    EXPECT_EQ(ids, stored);

    // The limit takes the newest messages but the result is still oldest first: 5 of 12 gives m7
    // to m11.
    auto recent = load_recent_messages(conn(), "c1", 5);
    ASSERT_TRUE(recent.has_value()) << recent.error();
    ids.clear();
    for (const auto& m : *recent) ids.push_back(m.id);
    EXPECT_EQ(ids, std::vector<std::string>(stored.end() - 5, stored.end()));

    // Refreshing uses the same order as loading. The last of the tied messages, m11, gives the
    // preview, and the first user message, m0, gives the title.
    ASSERT_TRUE(refresh_session_preview(conn(), "c1"));
    EXPECT_EQ(session("c1")[1], "m11");
    EXPECT_EQ(session("c1")[0], "m0");
}

TEST_F(Conversations, OrderFollowsTheInstantThenTheStoredOrder) {
    // Stored in this order; the text of created_at, the ids and the instants all sort differently.
    struct Row {
        const char* id;
        const char* role;
        const char* created_at;
    };
    // Times are compared as instants in whole seconds, with fractions dropped and not rounded. So
    // d at 09:59:59.999 stays in the earlier second, while e, a and c all fall on 10:00:00 and
    // keep their stored order, even though a has .900 and c only .100.
    const Row rows[] = {
        {"e", "user", "2025-01-01T12:00:00+02:00"},       // 10:00:00 in UTC
        {"a", "assistant", "2025-01-01 10:00:00.900"},    // the same second
        {"d", "user", "2025-01-01T09:59:59.999+00:00"},   // a second earlier
        {"c", "assistant", "2025-01-01T10:00:00.100Z"},   // the same second again
        {"b", "user", "not a date"},                      // no instant: first
        {"f", "assistant", "2025-01-01T10:00:01+00:00"},  // the newest
    };
    // The session row is written by hand because the raw inserts below bypass insert_message. Its
    // default title lets the refresh at the end of the test name the session.
    testing::exec_ok(conn(),
                     "INSERT INTO conversation_sessions (id, title) VALUES ('c1', "
                     "'New conversation')");
    for (const auto& row : rows) {
        testing::exec_ok(conn(), std::string("INSERT INTO conversations (id, conversation_id, "
                                             "role, content, created_at) VALUES ('") +
                                     row.id + "', 'c1', '" + row.role + "', 'text " + row.id +
                                     "', '" + row.created_at + "')");
    }
    insert("c2", "user", "elsewhere");
    const std::vector<std::string> ordered = {"b", "d", "e", "a", "c", "f"};

    struct Case {
        int64_t limit;
        std::vector<std::string> expected;
    };
    // The limit is applied after sorting, from the newest end, and may fall inside a group of
    // equal seconds: 3 keeps a and c but leaves out e. A limit above the number of rows returns
    // them all.
    const Case cases[] = {
        {1, {"f"}}, {3, {"a", "c", "f"}}, {4, {"e", "a", "c", "f"}}, {6, ordered}, {20, ordered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto recent = load_recent_messages(conn(), "c1", c.limit);
        ASSERT_TRUE(recent.has_value()) << recent.error();
        std::vector<std::string> ids;
        for (const auto& m : *recent) ids.push_back(m.id);
        EXPECT_EQ(ids, c.expected);
    }
    auto all = load_all_messages(conn());
    ASSERT_TRUE(all.has_value()) << all.error();
    std::vector<std::string> ids;
    for (const auto& m : *all) {
        if (m.conversation_id == "c1") ids.push_back(m.id);
    }
    EXPECT_EQ(ids, ordered);

    // The row without a readable time sorts first, and it is a user message, so it supplies the
    // title. The newest row supplies the preview, which shows that refreshing follows the instants
    // and not the stored order.
    ASSERT_TRUE(refresh_session_preview(conn(), "c1"));
    ASSERT_EQ(session("c1").size(), 3u);
    EXPECT_EQ(session("c1")[0], "text b");
    EXPECT_EQ(session("c1")[1], "text f");
}

// A new message must sort after what is already in its conversation even when an earlier row
// carries a later time. The tests on order above show why an equal time is enough: ties fall back
// to the stored order.
TEST_F(Conversations, AMessageStoredAfterAClockThatWasAheadStillComesLast) {
    struct Case {
        const char* label;
        const char* ahead_at;  // the time the clock gave an earlier message
        // True when the new message is stamped with the current time; false when it has to take
        // over the later time already stored in the conversation.
        bool keeps_own_time;
    };
    const Case cases[] = {
        {"years ahead", "2999-06-01T08:00:00+00:00", false},
        {"ahead in another stored form", "2999-06-01 08:00:00", false},
        {"behind", "2001-01-01T00:00:00+00:00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string conversation = std::string("clock-") + c.label;
        const auto earlier = insert(conversation, "user", "written while the clock was off");
        testing::exec_ok(conn(), std::string("UPDATE conversations SET created_at = '") +
                                     c.ahead_at + "' WHERE id = '" + earlier.id + "'");
        const auto reply = insert(conversation, "assistant", "reply");
        const auto latest = insert(conversation, "user", "said just now");

        auto recent = load_recent_messages(conn(), conversation, 20);
        ASSERT_TRUE(recent.has_value()) << recent.error();
        std::vector<std::string> ids;
        for (const auto& m : *recent) ids.push_back(m.id);
        EXPECT_EQ(ids, (std::vector<std::string>{earlier.id, reply.id, latest.id}));
        // When the clock was ahead, the new message repeats the earlier stored time character for
        // character, including the form with a blank instead of T. For the case "behind" the two
        // times must differ.
        EXPECT_EQ(latest.created_at == c.ahead_at, !c.keeps_own_time) << latest.created_at;
        EXPECT_EQ(session(conversation)[1], "said just now");

        // Loading through a message ends with that message, so the later one is left out and two
        // remain. The outer result reports database errors, the inner optional whether the message
        // was found.
        auto through = load_messages_through(conn(), conversation, reply.id, 20);
        ASSERT_TRUE(through.has_value() && through->has_value());
        ASSERT_EQ((*through)->size(), 2u);
        EXPECT_EQ((*through)->back().id, reply.id);
    }
    // The conversation is the one left by the last case above ("clock-" plus its label). An
    // unknown message id is not an error: the call succeeds with an empty optional.
    auto unknown = load_messages_through(conn(), "clock-behind", "no-such-message", 20);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(unknown->has_value());
}

// Six messages are stored and only the last three loaded, so attachments of an older message, of
// another conversation and of no message at all must stay out of the result.
TEST_F(Conversations, RecentMessagesCarryOnlyTheirOwnAttachments) {
    std::vector<model::ChatMessage> stored;
    for (int i = 0; i < 6; ++i) stored.push_back(insert("c1", "user", "m" + std::to_string(i)));
    auto other = insert("c2", "user", "elsewhere");
    const auto file = data_dir() / "chat-images" / "a.png";
    // Two on one message, given in an order that their times reverse.
    add_attachment("z-late", "c1", stored[5].id, file, "2025-01-01 10:00:02");
    // As text this time would sort after the others, because T is greater than a blank; as an
    // instant it is the earliest. An order by plain string would put y-early last.
    add_attachment("y-early", "c1", stored[5].id, file, "2025-01-01T10:00:01+00:00");
    // This shares its time with z-late and was added after it, yet is expected before it, in the
    // order of the ids. Equal attachment times therefore do not fall back to the stored order as
    // messages do.
    add_attachment("x-same", "c1", stored[5].id, file, "2025-01-01 10:00:02");
    add_attachment("outside", "c1", stored[0].id, file);
    add_attachment("other", "c2", other.id, file);
    add_attachment("staged", "c1", "", file);

    auto recent = load_recent_messages(conn(), "c1", 3);
    ASSERT_TRUE(recent.has_value()) << recent.error();
    auto all = load_all_messages(conn());
    ASSERT_TRUE(all.has_value()) << all.error();
    ASSERT_EQ(recent->size(), 3u);
    // Both loaders must describe a message identically. Comparing the JSON forms covers the
    // attachments and the other fields written there, so a change to just one of the loaders shows
    // up.
    for (const auto& message : *recent) {
        SCOPED_TRACE(message.content);
        auto same = std::find_if(all->begin(), all->end(),
                                 [&](const model::ChatMessage& m) { return m.id == message.id; });
        ASSERT_NE(same, all->end());
        EXPECT_EQ(json::dump(model::to_json(message)), json::dump(model::to_json(*same)));
    }
    std::vector<std::string> ids;
    for (const auto& a : recent->back().attachments) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"y-early", "x-same", "z-late"}));
    EXPECT_TRUE(recent->front().attachments.empty());
}

TEST_F(Conversations, RecentMessagesAreTheLastOldestFirst) {
    // The seconds start at 10 to stay two digits wide, running from 10 to 34. Of the ids m100 to
    // m124 a limit of 20 leaves out the five oldest, so the result starts at m105.
    for (int i = 0; i < 25; ++i) {
        testing::exec_ok(conn(),
                         "INSERT INTO conversations (id, conversation_id, role, content, "
                         "created_at) VALUES ('m" +
                             std::to_string(100 + i) + "', 'c1', 'user', 'x', '2025-01-01 10:00:" +
                             std::to_string(10 + i) + "')");
    }
    auto recent = load_recent_messages(conn(), "c1", 20);
    ASSERT_TRUE(recent.has_value()) << recent.error();
    ASSERT_EQ(recent->size(), 20u);
    EXPECT_EQ(recent->front().id, "m105");
    EXPECT_EQ(recent->back().id, "m124");
    // The raw inserts give no token count. The loader reports that as absent instead of estimating
    // one, unlike the totals of a conversation, which do estimate.
    EXPECT_EQ(recent->front().token_count, std::nullopt);
    EXPECT_EQ(count_messages(conn(), "c1"), 25);
    EXPECT_EQ(count_messages(conn(), "other"), 0);
}

TEST_F(Conversations, ConversationListCountsAndOrders) {
    insert("older", "user", "a");
    insert("newer", "user", "b");
    insert("newer", "assistant", "c");
    testing::exec_ok(conn(),
                     "INSERT INTO conversation_sessions (id, title, updated_at, mode) VALUES "
                     "('empty', 'Empty', '2020-01-01 00:00:00', 'game')");
    // The two times are half a second apart and written in different forms. Sorted as text the one
    // with T would come first; sorted as instants, newest first, "newer" has to lead.
    testing::exec_ok(conn(),
                     "UPDATE conversation_sessions SET updated_at = "
                     "'2025-03-01T10:00:00.5+00:00' WHERE id = 'older';"
                     "UPDATE conversation_sessions SET updated_at = "
                     "'2025-03-01 10:00:01' WHERE id = 'newer'");
    ASSERT_TRUE(save_provider_thread(conn(), "empty", "thread-1", "chatgpt"));
    // Setting updated_at again after the thread was saved fixes the time in the JSON expected
    // below, whatever the save does to that column.
    testing::exec_ok(conn(),
                     "UPDATE conversation_sessions SET updated_at = "
                     "'2020-01-01 00:00:00' WHERE id = 'empty'");
    auto list = load_conversation_list(conn());
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 3u);
    // Position 1 is directly behind the opening brace, so this also requires id to be the first
    // key.
    EXPECT_EQ(json::dump(model::to_json((*list)[0])).find(R"("id":"newer")"), 1u);
    EXPECT_EQ((*list)[0].message_count, 2);
    EXPECT_EQ((*list)[1].id, "older");
    EXPECT_EQ(json::dump(model::to_json((*list)[2])),
              R"({"id":"empty","title":"Empty","preview":"No messages yet",)"
              R"("updatedAt":"2020-01-01 00:00:00","messageCount":0,"compactionCount":0,)"
              R"("providerThreadId":"thread-1","providerThreadProvider":"chatgpt","mode":"game"})");
}

// Replacing a reply removes its attachment row, the generated asset that refers to it and the file
// on disk. An attachment of the same conversation that has no message yet belongs to no reply and
// must survive with its file.
TEST_F(Conversations, ReplacingAMessageTakesItsRowsThenItsFiles) {
    insert("c1", "user", "look at this");
    auto reply = insert("c1", "assistant", "nice picture");
    auto image = write_file("chat-images/one.png");
    auto staged = write_file("chat-images/staged.png");
    add_attachment("a1", "c1", reply.id, image);
    add_attachment("a2", "c1", "", staged);
    testing::exec_ok(conn(),
                     "INSERT INTO generated_assets (id, attachment_id, prompt, provider, "
                     "model) VALUES ('g1', 'a1', 'p', 'x', 'm')");

    auto replaced = replace_message(conn(), reply.id, "c1", "assistant", "another");
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    ASSERT_TRUE(replaced->has_value());
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_TRUE(std::filesystem::exists(staged));
    EXPECT_EQ(query_column(conn(), "SELECT id FROM message_attachments"),
              std::vector<std::string>{"a2"});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM generated_assets"), "0");
}

// A replacement inserts the new message, updates the preview and drops the old reply with its
// attachments. If any of the writes listed here fails, the old reply, its attachment row, its file
// and the session row must be as before.
TEST_F(Conversations, ReplacingAReplyIsAllOrNothing) {
    auto question = insert("c1", "user", "draw me");
    auto reply = insert("c1", "assistant", "old reply");
    auto image = write_file("chat-images/old.png");
    add_attachment("a1", "c1", reply.id, image);

    struct Case {
        const char* label;
        const char* table;
        const char* event;
    };
    // The first case fails although session c1 already exists, so replacing attempts an insert on
    // the session table each time. The last case fails on removing the old attachment, after which
    // the new message must not remain either.
    const Case failures[] = {
        {"the session row", "conversation_sessions", "INSERT"},
        {"the new message", "conversations", "INSERT"},
        {"the preview", "conversation_sessions", "UPDATE"},
        {"the old attachment", "message_attachments", "DELETE"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.label);
        const auto before = session("c1");
        fail_on(c.table, c.event);
        auto replaced = replace_message(conn(), reply.id, "c1", "assistant", "new reply");
        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error().message(), "injected failure");
        // The trigger has to go before the next round, or a later case would fail for the wrong
        // reason and the successful replacement at the end could not run.
        testing::exec_ok(conn(), std::string("DROP TRIGGER fail_") + c.table + "_" + c.event);
        EXPECT_EQ(query_column(conn(), "SELECT content FROM conversations ORDER BY rowid"),
                  (std::vector<std::string>{"draw me", "old reply"}));
        EXPECT_EQ(query_column(conn(), "SELECT message_id FROM message_attachments"),
                  std::vector<std::string>{reply.id});
        EXPECT_TRUE(std::filesystem::exists(image));
        EXPECT_EQ(session("c1"), before);
    }

    auto replaced = replace_message(conn(), reply.id, "c1", "assistant", "new reply");
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    ASSERT_TRUE(replaced->has_value());
    EXPECT_EQ((*replaced)->content, "new reply");
    // The replacement is a new row with an id of its own, not an edit of the old one, so callers
    // must go on with the returned id.
    EXPECT_EQ(query_column(conn(), "SELECT id FROM conversations ORDER BY rowid"),
              (std::vector<std::string>{question.id, (*replaced)->id}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_attachments"), "0");
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_EQ(session("c1")[1], "new reply");

    // A reply deleted meanwhile still gets its successor.
    auto again = replace_message(conn(), "gone", "c1", "assistant", "third reply");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->has_value());
    EXPECT_EQ(count_messages(conn(), "c1"), 3);
}

// Unlike insert_message, which creates a missing session, storing a reply must not bring back a
// conversation that was deleted while the answer was being produced. That outcome is a success
// with an empty optional, so callers have to check both levels.
TEST_F(Conversations, RepliesStoreOnlyWhileTheConversationExists) {
    insert("c1", "user", "question");
    auto reply = insert_reply(conn(), "c1", "answer");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ((*reply)->role, "assistant");
    EXPECT_EQ(session("c1")[1], "answer");

    ASSERT_TRUE(delete_conversation_data(conn(), "c1"));
    struct Case {
        const char* label;
        std::function<Result<std::optional<model::ChatMessage>>()> store;
    };
    const Case cases[] = {
        {"reply", [&] { return insert_reply(conn(), "c1", "late"); }},
        {"regenerated reply",
         [&] { return replace_message(conn(), (*reply)->id, "c1", "assistant", "late"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto stored = c.store();
        ASSERT_TRUE(stored.has_value()) << stored.error();
        EXPECT_FALSE(stored->has_value());
        // Counting sessions as well as messages matters: a session row recreated for the late
        // reply would show up as an empty conversation in the list.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversation_sessions"), "0");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations"), "0");
    }
}

TEST_F(Conversations, CreatingAConversationIsAllOrNothing) {
    // The fields are the id, title, preview, time and optional opening message. The preview is
    // given separately, so it must match the opening message to stay the same once that message is
    // stored.
    const NewConversation created{"c1", "Trip", "Hello there", "2025-05-05T10:00:00+00:00",
                                  "Hello there"};
    auto counted = [&] { return scalar("SELECT total_conversations FROM relationship_state"); };
    // Counting one conversation beforehand gives the counter a starting number, which the rollback
    // checks compare against and std::stoi can parse.
    ASSERT_TRUE(count_new_conversation(conn()));
    const std::string before = counted();

    struct Case {
        const char* label;
        const char* table;
        const char* event;
    };
    const Case failures[] = {
        {"the session row", "conversation_sessions", "INSERT"},
        {"the opening message", "conversations", "INSERT"},
        {"the preview", "conversation_sessions", "UPDATE"},
        {"the counter", "relationship_state", "UPDATE"},
    };
    // Session, opening message, preview and counter form one unit. Whichever write fails, no row
    // may remain and the counter must keep its old value, so a retry does not count the
    // conversation twice.
    for (const auto& c : failures) {
        SCOPED_TRACE(c.label);
        fail_on(c.table, c.event);
        auto stored = insert_conversation(conn(), created);
        ASSERT_FALSE(stored.has_value());
        EXPECT_EQ(stored.error().message(), "injected failure");
        testing::exec_ok(conn(), std::string("DROP TRIGGER fail_") + c.table + "_" + c.event);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversation_sessions"), "0");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations"), "0");
        EXPECT_EQ(counted(), before);
    }

    ASSERT_TRUE(insert_conversation(conn(), created));
    EXPECT_EQ(session("c1")[0], "Trip");
    EXPECT_EQ(query_rows(conn(), "SELECT role, content FROM conversations"),
              (std::vector<testing::Row>{{"assistant", "Hello there"}}));
    EXPECT_EQ(counted(), std::to_string(std::stoi(before) + 1));

    // Without an opening message only the session and the counter are written.
    ASSERT_TRUE(insert_conversation(conn(), {"c2", "New conversation", "No messages yet",
                                             "2025-05-05T10:00:00+00:00", std::nullopt}));
    EXPECT_EQ(count_messages(conn(), "c2"), 0);
    // With no opening message nothing recomputes the session row: preview and time stay exactly as
    // passed in.
    EXPECT_EQ(session("c2"),
              (std::vector<std::optional<std::string>>{"New conversation", "No messages yet",
                                                       "2025-05-05T10:00:00+00:00"}));
    EXPECT_EQ(counted(), std::to_string(std::stoi(before) + 2));
}

TEST_F(Conversations, TitleIsOnlyRenamedWhileNobodyChoseIt) {
    // The first 48 stored characters are 22 of prefix and 26 x, which collapse to a title of 44
    // characters. The check for a provisional title must derive it the same way; cutting after the
    // collapse would keep 30 x and mistake the automatic title for a chosen one. The string must
    // outlive the cases, which hold a pointer into it.
    const std::string long_first = "  tell me   about the " + std::string(60, 'x');
    struct Case {
        const char* label;
        const char* first_message;  // none: no conversation
        std::optional<std::string> set_title;
        bool wrote;
        std::optional<std::string> title;
    };
    // A title is provisional if it is a default one or equals the title derived from the first
    // user message. One additional character, as in "first words!", already makes it a chosen
    // title that must not be overwritten.
    const Case cases[] = {
        {"title from the first message", "first words", std::nullopt, true, "Generated"},
        {"title from a long first message", long_first.c_str(), std::nullopt, true, "Generated"},
        {"a default title", "first words", "New conversation", true, "Generated"},
        {"a given title", "first words", "Chosen", false, "Chosen"},
        {"the first message's title and more", "first words", "first words!", false,
         "first words!"},
        {"no such conversation", nullptr, std::nullopt, true, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string id = "t" + std::to_string(++n);
        if (c.first_message) {
            insert(id, "user", c.first_message);
            insert(id, "assistant", "a reply");
        }
        if (c.set_title) {
            ASSERT_TRUE(rename_session(conn(), id, *c.set_title));
        }
        // For an unknown conversation both calls return true although there is no title to load
        // afterwards. A true result therefore does not prove that a row was changed.
        EXPECT_EQ(session_title_is_provisional(conn(), id).value(), c.wrote);
        EXPECT_EQ(rename_session_if_provisional(conn(), id, "Generated").value(), c.wrote);
        EXPECT_EQ(load_session_title(conn(), id).value(), c.title);
    }
}

// Deleting reaches attachments through the conversation, not through its messages: the staged one
// has no message but must go too, with its file and the provider artifact that refers to it. The
// row and file of c2 must stay.
TEST_F(Conversations, DeletingAConversationRemovesEverythingOfIt) {
    auto message = insert("c1", "user", "hi");
    insert("c2", "user", "other");
    auto attached = write_file("generated-images/g.png");
    auto staged = write_file("chat-images/s.png");
    auto other = write_file("chat-images/other.png");
    add_attachment("a1", "c1", message.id, attached);
    add_attachment("a2", "c1", "", staged);
    add_attachment("a3", "c2", "", other);
    testing::exec_ok(conn(),
                     "INSERT INTO generated_assets (id, attachment_id, prompt, provider, model) "
                     "VALUES ('g1', 'a1', 'p', 'x', 'm');"
                     "INSERT INTO provider_artifacts (id, attachment_id, provider, artifact_type, "
                     "artifact_value) VALUES ('p1', 'a2', 'x', 'file', 'v')");

    ASSERT_TRUE(delete_conversation_data(conn(), "c1"));
    EXPECT_FALSE(std::filesystem::exists(attached));
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(query_column(conn(), "SELECT id FROM conversation_sessions"),
              std::vector<std::string>{"c2"});
    EXPECT_EQ(query_column(conn(), "SELECT id FROM message_attachments"),
              std::vector<std::string>{"a3"});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations WHERE conversation_id = 'c1'"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM generated_assets"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM provider_artifacts"), "0");
    // Deleting a conversation that does not exist succeeds, so repeating a delete is harmless.
    EXPECT_TRUE(delete_conversation_data(conn(), "no-such-conversation"));
}

// The context figures come from running totals: every way a message comes, changes or goes
// must leave them equal to a count and sum over the rows.
TEST_F(Conversations, RunningTotalsFollowEveryChangeOfTheMessages) {
    // Compares the running totals with a fresh count and sum for both conversations and for an id
    // that never has messages, where both must be 0. A failed ASSERT leaves only this lambda, so
    // the later steps still run.
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const char* id : {"c1", "c2", "gone"}) {
            auto totals = measure_conversation(conn(), id);
            ASSERT_TRUE(totals) << totals.error();
            const std::string where = std::string("WHERE conversation_id = '") + id + "'";
            EXPECT_EQ(std::to_string(totals->message_count),
                      scalar("SELECT COUNT(*) FROM conversations " + where));
            EXPECT_EQ(std::to_string(totals->estimated_tokens),
                      scalar("SELECT COALESCE(SUM(COALESCE(tokens, LENGTH(content) / 4)), 0) "
                             "FROM conversations " +
                             where));
            EXPECT_EQ(count_messages(conn(), id), totals->message_count);
        }
    };
    const auto first = insert("c1", "user", "hello there");
    const auto reply = insert("c1", "assistant", "a reply of some length");
    insert("c2", "user", "elsewhere");
    check("inserted");
    // Rows from before counts were stored are estimated from their length.
    testing::exec_ok(conn(),
                     "INSERT INTO conversations (id, conversation_id, role, content, "
                     "created_at) VALUES ('old', 'c1', 'user', 'twelve chars', "
                     "'2020-01-01T00:00:00Z')");
    check("a row without a count");
    // The total must swap the estimate of 3 for 99, a change of 96, and not add 99 on top. This
    // and other steps use raw SQL, so totals kept only by the C++ functions would miss them.
    testing::exec_ok(conn(), "UPDATE conversations SET tokens = 99 WHERE id = 'old'");
    check("a count stored later");
    // Clearing the count along with the content switches the row back to an estimate: "changed"
    // has 7 characters and so counts as 1.
    testing::exec_ok(conn(),
                     "UPDATE conversations SET content = 'changed' , tokens = NULL "
                     "WHERE id = '" +
                         first.id + "'");
    check("content changed");
    // The moved row must leave the totals of c1 and join those of c2 with its full 99 tokens.
    // Checking both ids after each step catches an update that handles one side only.
    testing::exec_ok(conn(), "UPDATE conversations SET conversation_id = 'c2' WHERE id = 'old'");
    check("moved to another conversation");
    ASSERT_TRUE(replace_message(conn(), reply.id, "c1", "assistant", "a new reply"));
    check("reply replaced");
    testing::exec_ok(conn(), "DELETE FROM conversations WHERE id = '" + first.id + "'");
    check("message deleted");
    ASSERT_TRUE(delete_conversation_data(conn(), "c2"));
    check("conversation deleted");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversation_totals WHERE conversation_id = 'c2'"), "0")
        << "nothing is left of a deleted conversation";
}

// A deleted file cannot be rolled back, so files may be removed only once the row deletes have
// succeeded. Otherwise a failed delete would leave an attachment row pointing at nothing.
TEST_F(Conversations, FailedConversationDeleteKeepsRowsAndFiles) {
    auto message = insert("c1", "user", "hi");
    auto image = write_file("chat-images/i.png");
    add_attachment("a1", "c1", message.id, image);
    // The last of the deletes fails: the earlier ones must come back too.
    fail_on("conversation_sessions", "DELETE");
    auto deleted = delete_conversation_data(conn(), "c1");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message(), "injected failure");
    EXPECT_TRUE(std::filesystem::exists(image));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_attachments"), "1");
}

TEST_F(Conversations, WritesWaitForAnotherWriter) {
    insert("c1", "user", "look");
    auto reply = insert("c1", "assistant", "seen");
    struct Case {
        const char* label;
        std::function<std::string()> run;  // the error, empty on success
    };
    // Works for each result type used here but looks at the outer level only: an empty optional
    // inside a successful result counts as success too. The queries after the loop check that the
    // rows were really written.
    auto error_of = [](const auto& result) {
        return result ? std::string() : result.error().message();
    };
    // The order matters: "retitle" needs the session c2 that "create" stores, and its default
    // title is what permits the rename.
    const Case cases[] = {
        {"refresh", [&] { return error_of(refresh_session_preview(conn(), "c1")); }},
        {"insert", [&] { return error_of(insert_message(conn(), "c1", "user", "more")); }},
        {"replace",
         [&] { return error_of(replace_message(conn(), reply.id, "c1", "assistant", "again")); }},
        {"create",
         [&] {
             return error_of(
                 insert_conversation(conn(), {"c2", "New conversation", "p", "now", "hi"}));
         }},
        {"retitle", [&] { return error_of(rename_session_if_provisional(conn(), "c2", "Named")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh second writer on the same database file accompanies each case and ends with it.
        // The call under test must succeed despite it instead of reporting a busy database.
        testing::BriefWriter other(db_path());
        EXPECT_EQ(c.run(), "");
    }
    // The replaced reply moves to the end because its successor is a new row, stored after "more".
    EXPECT_EQ(query_column(conn(),
                           "SELECT content FROM conversations WHERE conversation_id = "
                           "'c1' ORDER BY rowid"),
              (std::vector<std::string>{"look", "more", "again"}));
    EXPECT_EQ(session("c2")[0], "Named");
}

// Storing a single message is not all or nothing, in contrast to replacing one or creating a
// conversation. The session row is written before the message and is kept when the message fails,
// and the trigger's text reaches the caller unchanged.
TEST_F(Conversations, FailuresAreSqliteMessages) {
    insert("c1", "user", "hi");
    fail_on("conversations", "INSERT");
    auto failed = insert_message(conn(), "c2", "user", "x");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "injected failure");
    // Nothing is undone: the new conversation row stays.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversation_sessions WHERE id = 'c2'"), "1");
}

// A conversation holds one provider thread at a time. Loading returns it only if the provider
// matches exactly, including case, so a thread is not handed to a different provider.
TEST_F(Conversations, ProviderThreads) {
    insert("c1", "user", "hi");
    EXPECT_EQ(load_provider_thread(conn(), "c1", "chatgpt"), std::nullopt);
    ASSERT_TRUE(save_provider_thread(conn(), "c1", "t-1", "chatgpt"));
    EXPECT_EQ(load_provider_thread(conn(), "c1", "chatgpt"), "t-1");
    EXPECT_EQ(load_provider_thread(conn(), "c1", "responses"), std::nullopt);
    EXPECT_EQ(load_provider_thread(conn(), "c1", "ChatGPT"), std::nullopt);
    // Saving for another provider overwrites the single slot, so the earlier chatgpt thread is
    // gone and does not come back on switching.
    ASSERT_TRUE(save_provider_thread(conn(), "c1", "r-1", "responses"));
    EXPECT_EQ(load_provider_thread(conn(), "c1", "chatgpt"), std::nullopt);
    EXPECT_EQ(load_provider_thread(conn(), "c1", "responses"), "r-1");

    // The marker is no date, so any write to updated_at would show. Clearing a thread must leave
    // it alone, since the conversation list is ordered by that column.
    testing::exec_ok(conn(), "UPDATE conversation_sessions SET updated_at = 'kept'");
    ASSERT_TRUE(clear_provider_thread(conn(), "c1"));
    EXPECT_EQ(load_provider_thread(conn(), "c1", "responses"), std::nullopt);
    EXPECT_EQ(session("c1")[2], "kept");
    EXPECT_EQ(load_provider_thread(conn(), "missing", "responses"), std::nullopt);
}

TEST_F(Conversations, CompactionBookkeeping) {
    // A missing conversation and one that was never compacted look the same to callers: a count of
    // 0 and no summary, without an error.
    EXPECT_EQ(load_compaction_count(conn(), "c1"), 0);
    EXPECT_EQ(load_compaction_summary(conn(), "c1"), std::nullopt);
    insert("c1", "user", "hi");
    EXPECT_EQ(load_compaction_summary(conn(), "c1"), std::nullopt);

    testing::exec_ok(conn(), "UPDATE conversation_sessions SET updated_at = 'kept'");
    ASSERT_TRUE(record_compaction(conn(), "c1", "0123456789"));
    EXPECT_EQ(load_compaction_summary(conn(), "c1"), "0123456789");
    // The joined columns read as follows: 3 summary tokens (10 bytes, rounded up), 1 compaction, a
    // compaction time that is set, and an updated_at equal to it.
    EXPECT_EQ(scalar("SELECT summary_token_count || ' ' || compaction_count || ' ' || "
                     "(last_compacted_at IS NOT NULL) || ' ' || (updated_at = last_compacted_at) "
                     "FROM conversation_sessions"),
              "3 1 1 1");
    // A second compaction replaces the summary instead of appending to it, while the count goes on
    // to 2. Unlike clearing a thread, it also moves updated_at, hence the check that the marker is
    // gone.
    ASSERT_TRUE(record_compaction(conn(), "c1", "abc"));
    EXPECT_EQ(load_compaction_summary(conn(), "c1"), "abc");
    EXPECT_EQ(load_compaction_count(conn(), "c1"), 2);
    EXPECT_NE(session("c1")[2], "kept");
    EXPECT_EQ(load_compaction_count(conn(), "missing"), 0);
}

}  // namespace
}  // namespace velmora::db
