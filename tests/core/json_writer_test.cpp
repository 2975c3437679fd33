/*
 * Holds a writer that appends JSON straight to a string against dump, which serves as the
 * reference. The same string, number or record goes down both paths and the two texts have to
 * match byte for byte, so these tests need no expected output of their own. Where the writer is
 * driven by hand or told to leave keys out, the result is compared with a literal instead.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "model/chat.hpp"
#include "model/memory.hpp"
#include "model/settings.hpp"

namespace velmora::json {
namespace {

std::string written(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

// The copy into std::string keeps the view's length, so zero bytes inside the text reach dump as
// well.
std::string dumped(std::string_view text) {
    return dump(Json(std::string(text)));
}

TEST(JsonWriter, StringsAsDumpWritesThem) {
    // The case with a zero byte gives its length because construction from a plain literal would
    // stop at that byte: 12 is the zero plus the eleven characters after it. The malformed
    // sequences matter because both sides have to agree on how many bytes one replacement stands
    // for and where reading resumes.
    const std::string_view cases[] = {
        "",
        "plain words",
        "quote \" backslash \\ slash /",
        std::string_view("\0 nul inside", 12),
        "\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x7f",
        "line\u2028separator\u2029paragraph",
        "caf\u00e9 \u2615 \U0001F600 \U0010FFFF",
        "\x80",                      // lone continuation byte
        "\xC3\x28",                  // a lead byte whose follower is plain ASCII
        "\xC3",                      // cut at the end
        "ab\xE2\x82",                // cut inside a three-byte sequence
        "\xF0\x9F\x98",              // cut inside a four-byte sequence
        "\xE0\x80\xAF",              // overlong
        "\xC0\xAF",                  // overlong two-byte slash
        "\xED\xA0\x80",              // surrogate half
        "\xF4\x90\x80\x80",          // beyond U+10FFFF
        "\xFF\xFE",                  // never valid
        "\xF0\x9F\x98\x80\xF0\x9F",  // a whole emoji, then half of one
        "ok\xE2\x28\xA1ok",          // refused in the middle, followers re-read
        "\"\xC3\"",                  // a refused sequence between escapes
    };
    for (auto text : cases) {
        // PrintToString escapes the bytes, which keeps a failing case readable even when it isn't
        // valid UTF-8.
        EXPECT_EQ(written(text), dumped(text)) << testing::PrintToString(std::string(text));
    }
}

TEST(JsonWriter, RandomBytesAsDumpWritesThem) {
    // Bytes drawn mostly from the ones that start, continue or break sequences.
    const unsigned char alphabet[] = {'a',  '"',  '\\', '\n', 0x00, 0x1f, 0x7f, 0x80,
                                      0x9f, 0xa0, 0xbf, 0xc2, 0xc3, 0xdf, 0xe0, 0xe2,
                                      0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0x8f, 0xc0};
    // A fixed seed draws the same strings on each run, so a failure can be reproduced.
    std::mt19937 random(20250301);
    // Both ends of the distribution are inclusive, hence the minus one. The entries are single
    // bytes, so sizeof is also their count: 24 entries give indexes 0 to 23.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // The length is drawn once per round, and zero gives the empty string.
        for (std::size_t n = length(random); n > 0; --n)
            text += static_cast<char>(alphabet[pick(random)]);
        ASSERT_EQ(written(text), dumped(text)) << testing::PrintToString(text);
    }
}

TEST(JsonWriter, NumbersAsDumpWritesThem) {
    // Comparing texts instead of values lets NaN take part, which never equals itself, and tells
    // -0.0 from 0.0. The infinities and NaN have no JSON number form, so whatever dump writes for
    // them is the rule.
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              78.0,
                              0.1,
                              -2.5,
                              1.0 / 3.0,
                              1e-7,
                              1e21,
                              1e300,
                              123456789012345680.0,
                              18446744073709551616.0,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::nan("")};
    for (double value : doubles) {
        std::string out;
        append_number(out, value);
        EXPECT_EQ(out, dump(Json(value))) << value;
    }
    // The minimum is the awkward one: its magnitude doesn't fit in int64_t, so writing a minus
    // sign and then the negated value would overflow.
    const int64_t integers[] = {0, -1, 42, std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min()};
    for (int64_t value : integers) {
        std::string out;
        append_integer(out, value);
        EXPECT_EQ(out, dump(Json(value))) << value;
    }
}

// The caller never writes punctuation. A comma is due before a key or element only when something
// precedes it at the same level, so the writer has to pick up the outer level's state again after
// each end call.
TEST(JsonWriter, PlacesCommasAndColons) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.end_array();
    w.key("b");
    w.begin_array();
    w.integer(1);
    w.begin_object();
    w.end_object();
    // Raw text goes in unchanged but still counts as one element, which is why a comma comes
    // before the null that follows.
    w.raw(R"({"x":null})");
    w.null();
    w.end_array();
    w.key("c\n");
    w.boolean(false);
    w.key("d");
    w.string("e");
    w.end_object();
    EXPECT_EQ(out, R"({"a":[],"b":[1,{},{"x":null},null],"c\n":false,"d":"e"})");
}

// Fills the lists with values that are hard to format: quotes, a newline, U+2028, an emoji, very
// small and very large doubles and a negative zero. Members left alone cover the default values.
model::MemoryBrowserData sample_memories() {
    model::MemoryBrowserData data;
    data.episodes = {{"e1", "walked \"far\"\n", "2025-03-01T10:00:00+00:00"}};
    data.semantic_facts = {{"f1", "pet", "cat \u2028", "life", 0.1, "active", "t1", "t2"},
                           {"f2", "k", "v", "c", 1e-7, "x", "t", "t"}};
    data.preferences = {{"p1", "tone", "soft", 1e300, -0.0, "t", "t"}};
    data.relationship_events = {{"r1", "joke", "\U0001F600", 0.75, true, "t"}};
    data.relationship_state.unresolved_threads = {"one", "two"};
    data.relationship_state.current_arc = "arc";
    data.stats.episode_count = std::numeric_limits<int64_t>::max();
    return data;
}

model::ChatMessage sample_message() {
    model::MessageAttachment attachment;
    attachment.id = "a1";
    attachment.message_id = "m1";
    attachment.width = 640;
    attachment.prompt = "a cat";
    // The inner braces build a vector holding one attachment, so a record nested in a list is
    // covered too.
    model::ChatMessage message{"m1", "c1", "user", "hi\t", "t", std::nullopt, {attachment}};
    return message;
}

// The writer against the document path it replaces: declared order is the ordered document,
// sorted order the sorted copy of it.
TEST(JsonWriter, RecordsAsTheirDocuments) {
    // Converting the ordered document to Json sorts the keys at each level, so the sorted pass
    // also checks nested records and not just the outermost keys.
    auto check = [](const auto& record, const char* name) {
        std::string declared;
        Writer declared_writer(declared);
        write_value(declared_writer, record, KeyOrder::declared);
        EXPECT_EQ(declared, dump(encode(record))) << name;
        std::string sorted;
        Writer sorted_writer(sorted);
        write_value(sorted_writer, record, KeyOrder::sorted);
        EXPECT_EQ(sorted, dump(Json(encode(record)))) << name;
    };
    check(sample_memories(), "memories");
    check(model::MemoryBrowserData{}, "empty memories");
    check(sample_message(), "message");
    check(std::vector<model::ChatMessage>{sample_message(), sample_message()}, "messages");
    auto settings = model::default_settings();
    // A non-finite number and a malformed string have to be handled the same way when they sit
    // inside a record.
    settings.playback_speed = std::numeric_limits<double>::infinity();
    settings.user_name = "\xC3\x28";
    check(settings, "settings");
}

TEST(JsonWriter, RecordWithoutSomeKeys) {
    std::string out;
    Writer w(out);
    // "attachments" sorts first of the message's seven keys, so leaving it out shows that a
    // skipped first key leaves no stray comma behind.
    write_record(w, sample_message(), KeyOrder::sorted, {"attachments", "content", "role"});
    EXPECT_EQ(out, R"({"conversationId":"c1","createdAt":"t","id":"m1","tokenCount":null})");
}

}  // namespace
}  // namespace velmora::json
