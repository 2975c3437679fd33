// What each reader of outside JSON makes of every committed fuzz input and of the course cases:
// the record it decodes or its exact message. The golden file pins the outcomes, so a change to
// the reading machinery that alters a record or a single byte of a message shows up here.
// VELMORA_UPDATE_GOLDEN=1 rewrites the file; inputs added later are not in it and are skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/strict_reader.hpp"
#include "learning/curriculum.hpp"
#include "learning/session_state.hpp"
#include "model/modes.hpp"
#include "model/settings.hpp"
#include "modes/games/game_states.hpp"
#include "platform/account.hpp"
#include "platform/updater.hpp"
#include "shell/member_text.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Both paths hang off a folder fixed at build time, so the test works from whatever directory it
// is run in, and an update writes straight into the source tree. Golden_path is built from
// source_dir and must stay below it, because globals in one file are initialised in the order they
// are declared.
const fs::path source_dir = VELMORA_SOURCE_DIR;
const fs::path golden_path = source_dir / "tests/readers/golden/outcomes.txt";

// 64-bit FNV-1a: each byte is XORed in first, then the hash is multiplied, wrapping modulo 2^64.
// The loop variable is unsigned because a negative char would be sign-extended and flip the upper
// bits too. The hashes are stored in the golden file, so changing this function alters the line of
// every long outcome.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// One line of text: control bytes and bytes above ASCII escaped, long texts cut with a hash of
// the whole so they still compare exactly.
std::string shown(std::string_view text) {
    std::string out;
    // The cut counts raw bytes before escaping, so the printed part can be longer than 240
    // characters: 240 bytes of 0xff print as 960. It may also split a multi-byte character, which
    // does no harm as each byte is escaped by itself.
    for (unsigned char c : text.substr(0, std::min<std::size_t>(text.size(), 240))) {
        // Doubling the backslash keeps the escapes unambiguous: a newline byte prints as \x0a,
        // while the four literal characters \x0a print as \\x0a.
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            // Tabs and newlines are escaped here as well, and the golden format depends on that:
            // one outcome per line, with tabs only between its fields.
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    // A text of exactly 240 bytes is shown whole. At 241 the first 240 are followed by the full
    // length and a hash padded to 16 digits, so a change beyond the cut still alters the line.
    if (text.size() > 240) out += fmt::format("...({} bytes, {:016x})", text.size(), fnv1a(text));
    return out;
}

// The "ok " and "error " prefixes keep a decoded record apart from a message with the same words.
// The show callback runs on success only, so it may use the record without checking.
template <class T, class Show>
std::string outcome(const Result<T>& result, Show show) {
    return result ? "ok " + show(*result) : "error " + result.error().message();
}

// Keeps an absent flag distinct from an explicit false, a difference that would be lost if both
// printed alike.
std::string enabled_text(const std::optional<bool>& enabled) {
    return enabled ? (*enabled ? "true" : "false") : "none";
}

// The quotes separate a missing value, none, from the text "none", and from an empty string, which
// prints as a bare pair of quotes.
std::string optional_text(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "none";
}

template <class Record>
std::string record_json(const Record& record) {
    return json::dump(model::to_value(record));
}

using Reader = std::function<std::string(std::string_view)>;

// The table is built on the first call and lives until the program ends, which lets the test keep
// pointers into it. Each name is also the first field of its golden lines, so renaming an entry
// makes the lookup fail until the golden file is rewritten.
const std::vector<std::pair<std::string, Reader>>& readers() {
    static const std::vector<std::pair<std::string, Reader>> table = {
        {"args.settings",
         [](std::string_view text) {
             // The settings reader takes an already parsed value, so parsing is a separate step
             // here. Its own "parse error" prefix shows which of the two stages rejected the
             // input.
             auto value = json::parse_bounded(text);
             if (!value) return "parse error " + value.error().message();
             return outcome(model::settings_from_json(*value), [](const auto& settings) {
                 std::string out;
                 model::write_settings_json(settings, out);
                 return out;
             });
         }},
        {"settings.tts_chain",
         [](std::string_view text) {
             return outcome(model::parse_tts_chain(text), [](const auto& entries) {
                 std::string out;
                 for (const auto& e : entries) {
                     // One bracketed group per entry keeps order and count visible; a chain with
                     // no entries prints as just "ok ".
                     out += "[" + e.provider_id + "|" + optional_text(e.voice) + "|" +
                            enabled_text(e.enabled) + "]";
                 }
                 return out;
             });
         }},
        {"settings.stt_chain",
         [](std::string_view text) {
             return outcome(model::parse_stt_chain(text), [](const auto& entries) {
                 std::string out;
                 for (const auto& e : entries) {
                     out += "[" + e.provider_id + "|" +
                            enabled_text(e.enabled) + "]";
                 }
                 return out;
             });
         }},
        {"record.closer",
         [](std::string_view text) {
             return outcome(modes::games::closer_cards_state_from_json(text),
                            [](const auto& s) { return record_json(s); });
         }},
        {"record.trivia",
         [](std::string_view text) {
             return outcome(modes::games::trivia_trail_state_from_json(text),
                            [](const auto& s) { return record_json(s); });
         }},
        {"record.ladder",
         [](std::string_view text) {
             return outcome(modes::games::word_ladder_state_from_json(text),
                            [](const auto& s) { return record_json(s); });
         }},
        {"record.learning",
         [](std::string_view text) {
             return outcome(learning::learning_state_from_json(text), [](const auto& s) {
                 return json::dump(learning::learning_state_to_json_value(s));
             });
         }},
        {"record.course",
         [](std::string_view text) {
             return outcome(learning::parse_curriculum(text), [](const auto& lessons) {
                 return json::dump(json::encode(lessons));
             });
         }},
        {"account.auth",
         [](std::string_view text) {
             auto reply = platform::parse_auth_response(text);
             // No reason is recorded for a refusal, so inputs turned down for different causes
             // share the same outcome.
             if (!reply) return std::string("refused");
             return fmt::format("ok {}|{}|{}|{}|{}", reply->access_token, reply->refresh_token,
                                reply->expires_in, reply->user.id, optional_text(reply->user.email));
         }},
        {"account.error_body",
         [](std::string_view text) {
             // There is no failure branch: the result is printed as it comes, and a body in which
             // all three fields are absent shows none|none|none.
             const auto body = platform::parse_error_body(text);
             return fmt::format("{}|{}|{}", optional_text(body.error),
                                optional_text(body.error_description), optional_text(body.msg));
         }},
        {"account.session",
         [](std::string_view text) {
             auto session = platform::parse_platform_session(text);
             if (!session) return std::string("refused");
             return fmt::format("ok {}|{}|{}|{}|{}", session->access_token, session->refresh_token,
                                session->expires_at, session->user.id, session->user.email);
         }},
        {"updater.release",
         [](std::string_view text) {
             return outcome(platform::read_release(text), [](const auto& r) {
                 return fmt::format("{}|{}|{}|{}|{}", r.version, r.url, r.signature,
                                    optional_text(r.body), optional_text(r.date));
             });
         }},
        {"shell.id",
         [](std::string_view text) {
             // The member reader is only ever given valid JSON.
             if (!json::is_json_text(text)) return std::string("not JSON");
             // Both id lookups run on the same text and share one outcome, so a golden line also
             // pins where they agree or differ, for instance "a" / absent.
             auto id = shell::top_level_member_text(text, "id");
             auto shallow = shell::shallow_id_text(text);
             return fmt::format("{} / {}", id ? "\"" + std::string(*id) + "\"" : "absent",
                                shallow ? "\"" + std::string(*shallow) + "\"" : "absent");
         }},
    };
    return table;
}

// Every input, by its path below the source folder, in name order.
std::map<std::string, std::string> inputs() {
    // The map sorts by path, so the golden file's order does not depend on the order in which the
    // file system lists entries.
    std::map<std::string, std::string> out;
    for (const fs::path& folder : {source_dir / "fuzz/corpus", source_dir / "tests/readers/cases"}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            // Binary mode hands the readers the exact bytes on disk; newline translation would
            // change both the inputs and the lengths and hashes in the outcomes.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            // Keys are relative to the source folder, so the golden file holds no machine-specific
            // paths and matches in any checkout.
            out[entry.path().lexically_relative(source_dir).string()] = text.str();
        }
    }
    return out;
}

// Used for writing and for comparing, so both sides are formatted alike. Only the result is
// escaped; reader and path go in raw and must not contain a tab or newline.
std::string line_of(const std::string& reader, const std::string& path, const std::string& result) {
    return reader + "\t" + path + "\t" + shown(result);
}

TEST(ReaderOutcomes, EveryReaderGivesTheRecordedOutcomeForEveryInput) {
    const auto all = inputs();
    // Being set is enough, whatever the value. After rewriting, the test carries on and compares
    // against the new file, running every reader a second time.
    if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr) {
        // The stream is closed at the end of this block, which flushes the file before it is
        // opened again for reading below.
        std::ofstream out(golden_path, std::ios::binary);
        for (const auto& [reader, read] : readers()) {
            for (const auto& [path, text] : all) out << line_of(reader, path, read(text)) << "\n";
        }
    }
    std::ifstream in(golden_path, std::ios::binary);
    ASSERT_TRUE(in) << golden_path;
    std::map<std::string, const Reader*> by_name;
    // The binding is a reference, so the stored address points into the static table and not at a
    // loop copy.
    for (const auto& [name, read] : readers()) by_name[name] = &read;
    std::size_t compared = 0;
    // The golden lines drive the loop, so a new reader, like a new input, goes unchecked until the
    // file is rewritten.
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find('\t');
        // If the line has no tab at all, first is npos and first + 1 wraps to 0, so this search
        // also finds nothing and the one check below covers both cases.
        const auto second = line.find('\t', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        const std::string reader = line.substr(0, first);
        // For "a\tb\tc" the tabs are at 1 and 3, giving a length of 3 - 1 - 1 = 1, the "b".
        const std::string path = line.substr(first + 1, second - first - 1);
        auto read = by_name.find(reader);
        ASSERT_NE(read, by_name.end()) << "no reader " << reader;
        auto input = all.find(path);
        ASSERT_NE(input, all.end()) << path << " is in the golden file but not on disk";
        // A mismatch does not stop the loop, so one run lists all changed outcomes. The checks
        // above do stop it, since their iterators are dereferenced here.
        EXPECT_EQ(line_of(reader, path, (*read->second)(input->second)), line);
        ++compared;
    }
    // Without this, an empty golden file would pass with nothing compared.
    EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace velmora
