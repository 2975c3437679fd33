/*
 * Pins the JSON forms of the settings record and the strict readers that turn them back into
 * structs. The committed default file anchors the writer; helpers then build decoder input from
 * the writer's own output, change a key or two or the array length, and the tests compare complete
 * error messages. Objects are read by key and arrays by position, so the helpers supply both
 * shapes. The last test covers the chain texts, which the record holds as plain strings and
 * separate parsers read.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "core/strict_reader.hpp"
#include "model/settings.hpp"

namespace velmora {
namespace {

using model::SettingsPayload;
using nlohmann::json;

// The default record as the writer must emit it: the committed generated defaults (which the
// manifest test holds to the record) without their indentation.
const std::string& default_settings_json() {
    // Read on the first call and kept for the run. ordered_json preserves the member order of the
    // file; the default json type would sort the keys, and the comparison with the writer would
    // fail. A file that cannot be opened gives empty text, on which parse() throws.
    static const std::string text = [] {
        std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) /
                         "web/src/generated/settings-defaults.json");
        std::stringstream body;
        body << in.rdbuf();
        return nlohmann::ordered_json::parse(body.str()).dump();
    }();
    return text;
}

std::string written(const model::SettingsPayload& settings) {
    std::string out;
    model::write_settings_json(settings, out);
    return out;
}

// The default record as a JSON object value, and as an array in declaration order.
json default_object() {
    return json::parse(written(model::default_settings()));
}
// Takes the first length values in declaration order and pads with the text "extra" past the end.
// With 50 fields, 47 leaves out the three chains, which are declared last, and 51 adds one surplus
// element. Parsing into ordered_json is what keeps each value's position.
json default_array(std::size_t length) {
    auto ordered = nlohmann::ordered_json::parse(written(model::default_settings()));
    json array = json::array();
    for (const auto& [key, value] : ordered.items()) {
        if (array.size() == length) break;
        array.push_back(json::parse(value.dump()));
    }
    while (array.size() < length) array.push_back("extra");
    return array;
}

// Takes the object by value, so the caller's record stays as it was and calls can be nested to
// change several keys. An existing key is overwritten, a new one is added.
json with(json object, const std::string& key, json value) {
    object[key] = std::move(value);
    return object;
}
json without(json object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) object.erase(key);
    return object;
}

TEST(SettingsJson, WriterEmitsTheDefaultRecordExactly) {
    EXPECT_EQ(written(model::default_settings()), default_settings_json());
    EXPECT_EQ(model::settings_response_value(model::default_settings()), default_settings_json());

    std::string buffer = "prefix:";
    model::write_settings_json(model::default_settings(), buffer);
    EXPECT_EQ(buffer, "prefix:" + default_settings_json()) << "appends";
}

TEST(SettingsJson, WriterNumbersEscapesAndNonFiniteSpeed) {
    auto settings = model::default_settings();
    settings.playback_speed = 0.75;
    settings.warmth = -5;
    settings.user_name = "A \"quoted\"\\ name\n\x01 ü";
    auto text = written(settings);
    EXPECT_NE(text.find(R"("playbackSpeed":0.75,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("warmth":-5,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("userName":"A \"quoted\"\\ name\n\u0001 ü",)"), std::string::npos)
        << text;
    // The decoder applies no range of its own: warmth -5 survives here, although loading it from
    // the database clamps it to 0.
    EXPECT_EQ(model::settings_from_json(json::parse(text)), settings) << "round trip";

    // JSON has no form for infinity or NaN. The writer puts null in their place, and since the
    // decoder takes no null for a number, such a record can be written but not read back.
    for (double speed :
         {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        settings.playback_speed = speed;
        text = written(settings);
        EXPECT_NE(text.find(R"("playbackSpeed":null,)"), std::string::npos) << text;
        auto decoded = model::settings_from_json(json::parse(text));
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message(), "invalid type: null, expected f64");
        // A json value can hold NaN as a float, so is_null() holds only because the conversion
        // puts a real null there.
        EXPECT_TRUE(model::settings_to_json_value(settings)["playbackSpeed"].is_null());
    }
}

TEST(SettingsJson, JsonValueIsSortedByKeyAndHoldsEveryField) {
    auto settings = model::default_settings();
    settings.api_key = "k";
    auto value = model::settings_to_json_value(settings);
    EXPECT_EQ(value.size(), 50u);
    EXPECT_EQ(value.begin().key(), "allowProactiveImages");
    EXPECT_EQ((--value.end()).key(), "warmth");
    EXPECT_EQ(value["apiKey"], "k");
    EXPECT_EQ(value, with(default_object(), "apiKey", "k"));
}

struct DecodeCase {
    const char* label;
    json input;
    std::string error;  // empty: decodes
};

// Wrong values are reported in sorted key order, missing fields are not: an empty object names
// userName although allowProactiveImages sorts first. In array form the three trailing chains may
// be left out, so 47 elements decode while 46 are too few and 51 too many.
TEST(SettingsJson, DecoderAcceptsAndRejectsWithTheReaderMessages) {
    const json base = default_object();
    // The two big integers sit on type edges. 9223372036854775808 is one past the signed 64-bit
    // maximum but still fits unsigned, so it is reported as an integer with an invalid value.
    // 18446744073709551616 is one past the unsigned maximum, so the JSON parser makes it a double,
    // and the reader then sees a floating point number.
    const DecodeCase cases[] = {
        {"the default record", base, ""},
        {"empty object", json::object(), "missing field `userName`"},
        {"null", nullptr, "invalid type: null, expected struct SettingsPayload"},
        {"a string", "x", "invalid type: string \"x\", expected struct SettingsPayload"},
        {"a number", 5, "invalid type: integer `5`, expected struct SettingsPayload"},
        {"a boolean", true, "invalid type: boolean `true`, expected struct SettingsPayload"},
        {"whole float for an integer", with(base, "warmth", 78.0),
         "invalid type: floating point `78.0`, expected i64"},
        {"string for an integer", with(base, "warmth", "78"),
         "invalid type: string \"78\", expected i64"},
        {"negative integer is kept", with(base, "warmth", -5), ""},
        {"above the signed range", with(base, "warmth", json(9223372036854775808ull)),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"beyond the unsigned range", with(base, "warmth", json::parse("18446744073709551616")),
         "invalid type: floating point `18446744073709552000.0`, expected i64"},
        {"null for a text", with(base, "userName", nullptr),
         "invalid type: null, expected a string"},
        {"number for a boolean", with(base, "autoPlay", 1),
         "invalid type: integer `1`, expected a boolean"},
        {"string for the number", with(base, "playbackSpeed", "1"),
         "invalid type: string \"1\", expected f64"},
        {"first failing key in sorted order wins", with(with(base, "autoPlay", 1), "warmth", "x"),
         "invalid type: integer `1`, expected a boolean"},
        {"case-different key is skipped", with(without(base, {"userName"}), "UserName", "x"),
         "missing field `userName`"},
        {"snake_case key is skipped", with(without(base, {"userName"}), "user_name", "x"),
         "missing field `userName`"},
        {"first missing field in declaration order", without(base, {"warmth", "sttChain"}),
         "missing field `warmth`"},
        {"extra members change nothing",
         with(with(base, "extra", json::array({1, 2})), "another", nullptr), ""},
        {"chains may be absent", without(base, {"llmChain", "ttsChain", "sttChain"}), ""},
        {"array of 46", default_array(46),
         "invalid length 46, expected struct SettingsPayload with 50 elements"},
        {"array of 47", default_array(47), ""},
        {"array of 50", default_array(50), ""},
        {"array of 51", default_array(51), "invalid length 51, expected fewer elements in array"},
        {"array element of the wrong kind",
         [&] {
             auto a = default_array(50);
             a[10] = 1.5;
             return a;
         }(),
         "invalid type: floating point `1.5`, expected i64"},
        {"short array fails first on a bad element",
         [&] {
             auto a = default_array(20);
             // Twenty elements are too few as well, but elements are read in order, so the wrong
             // type at index 0 is reported before the length.
             a[0] = 1;
             return a;
         }(),
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto decoded = model::settings_from_json(c.input);
        if (c.error.empty()) {
            // gtest evaluates the streamed parts only when the check fails, so error() is not
            // called on a decoded value.
            EXPECT_TRUE(decoded.has_value()) << c.label << ": " << decoded.error();
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.label;
            EXPECT_EQ(decoded.error().message(), c.error) << c.label;
        }
    }
}

TEST(SettingsJson, DecodedValuesAreExact) {
    // An integer is accepted for a floating point field, but not the reverse: 78.0 for warmth is
    // refused.
    auto speed = model::settings_from_json(with(default_object(), "playbackSpeed", 1));
    ASSERT_TRUE(speed.has_value());
    EXPECT_EQ(speed->playback_speed, 1.0);
    EXPECT_EQ(written(*speed), default_settings_json()) << "1 is written back as 1.0";

    auto padded = model::settings_from_json(with(default_object(), "userName", "  Ann "));
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(padded->user_name, "  Ann ") << "texts are not trimmed";

    // A missing chain is empty text, never the record's default "[]".
    for (const json& input :
         {without(default_object(), {"llmChain", "ttsChain", "sttChain"}), default_array(47)}) {
        auto decoded = model::settings_from_json(input);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->llm_chain, "");
        EXPECT_EQ(decoded->tts_chain, "");
        EXPECT_EQ(decoded->stt_chain, "");
    }
    auto full = model::settings_from_json(default_array(50));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, model::default_settings());
}

// An error of "*" means that the parse must fail but its wording is not compared.
struct ChainCase {
    const char* label;
    std::string text;
    std::string error;  // empty: decodes
};

TEST(SettingsJson, ChainParsersAreStrict) {
    // An entry is an object, or an array with one element per member. A repeated known member is
    // an error, while repeated unknown ones are skipped. The deep input opens 100,000 brackets on
    // one line; the limit of 256 levels stops the parser at bracket 257, hence column 257.
    const ChainCase tts_cases[] = {
        {"empty array", " [ ]\n", ""},
        {"byte order mark before the array", "\xEF\xBB\xBF[]", ""},
        {"empty text", "", "*"},
        {"null", "null", "invalid type: null, expected a sequence"},
        {"object", R"({"providerId":"openai"})", "invalid type: map, expected a sequence"},
        {"trailing text", R"([] x)", "*"},
        {"enabled as a string", R"([{"providerId":"a","enabled":"yes"}])",
         "invalid type: string \"yes\", expected a boolean"},
        {"missing providerId", R"([{"providerId":"a"},{"voice":"v"}])",
         "missing field `providerId`"},
        {"duplicate member", R"([{"providerId":"a","voice":"v","voice":"w"}])",
         "duplicate field `voice`"},
        {"duplicate unknown member is skipped", R"([{"providerId":"a","id":1,"id":2}])", ""},
        {"array form of 2", R"([["a","v"]])",
         "invalid length 2, expected struct TtsChainEntry with 3 elements"},
        {"array form of 4", R"([["a","v",true,1]])",
         "invalid length 4, expected fewer elements in array"},
        {"nested value for voice", R"([{"providerId":"a","voice":{}}])",
         "invalid type: map, expected a string"},
        {"scalar entry", R"([5])", "invalid type: integer `5`, expected struct TtsChainEntry"},
        {"nesting past the limit", std::string(100'000, '[') + std::string(100'000, ']'),
         "JSON nests deeper than 256 levels at line 1 column 257"},
    };
    for (const auto& c : tts_cases) {
        auto parsed = model::parse_tts_chain(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.has_value()) << c.label << ": " << parsed.error();
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.label;
            if (c.error != "*") {
                EXPECT_EQ(parsed.error().message(), c.error) << c.label;
            }
        }
    }

    // Three entry shapes in one chain: an object with its optional members left out, an object
    // with unknown members to skip, and an array where null marks an absent value.
    auto entries = model::parse_tts_chain(
        R"([{"providerId":"openai"},)"
        R"({"id":"x","label":"Eleven","providerId":"elevenlabs","voice":"v1","enabled":false},)"
        R"(["piper",null,null]])");
    ASSERT_TRUE(entries.has_value()) << entries.error();
    const std::vector<model::TtsChainEntry> expected = {
        {"openai", std::nullopt, std::nullopt},
        {"elevenlabs", "v1", false},
        {"piper", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*entries, expected);

    auto stt =
        model::parse_stt_chain(R"([{"enabled":true,"providerId":"openai_whisper"},["x",null]])");
    ASSERT_TRUE(stt.has_value()) << stt.error();
    const std::vector<model::SttChainEntry> expected_stt = {{"openai_whisper", true},
                                                            {"x", std::nullopt}};
    EXPECT_EQ(*stt, expected_stt);
    // The array form has no optional tail: enabled may be null but must be present, so one element
    // is too few.
    auto stt_short = model::parse_stt_chain(R"([["x"]])");
    ASSERT_FALSE(stt_short.has_value());
    EXPECT_EQ(stt_short.error().message(), "invalid length 1, expected struct SttChainEntry with 2 elements");
    auto stt_dup = model::parse_stt_chain(R"([{"providerId":"a","providerId":"b"}])");
    ASSERT_FALSE(stt_dup.has_value());
    EXPECT_EQ(stt_dup.error().message(), "duplicate field `providerId`");
}

}  // namespace
}  // namespace velmora
