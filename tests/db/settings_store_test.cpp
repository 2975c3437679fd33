/*
 * Tests how the settings record is kept: plain fields as text rows in the profile table, the two
 * API keys in a credential store under an account name derived from the provider. Tests write rows
 * and store entries directly, run load_settings or save_settings, then check both places, because
 * a load can also move or delete an old key row. The later tests cover smoke-test mode, which
 * leaves stored keys alone, overrides provider fields and seeds a conversation at start. That mode
 * is read from the process environment, which tests set through ScopedEnv.
 */
#include <gtest/gtest.h>

#include "db/opener_testing.hpp"
#include "db/qa_seed.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_mask.hpp"
#include "model/qa_mode.hpp"
#include "support/memory_secret_store.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using model::SettingsPayload;
using testing::query_column;
using testing::query_text;

// A migrated database in a temporary folder, a memory credential store, smoke-test mode off.
class SettingsStore : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, so the connection goes before the folder that holds
    // its file.
    testing::TempDir dir;
    testing::ScopedMemorySecretStore store;
    testing::ScopedEnv qa{"VELMORA_QA_MODE", nullptr};
    db::Opener state = db::testing_hook::opener_at({});
    db::Connection db;

    void SetUp() override {
        auto path = db::open_database(dir.path());
        ASSERT_TRUE(path.has_value()) << path.error();
        // save_settings takes the opener and load_settings a connection. Both refer to the same
        // file, so the tests see through db what a save has committed.
        state = db::testing_hook::opener_at(*path);
        db = testing::connect(state.db_path());
    }

    // REPLACE removes a row that clashes on a unique column, so a test can store a key again. A
    // failed ASSERT in here leaves this helper but not the calling test, which goes on with the
    // row missing.
    void put_row(const std::string& key, const std::string& value,
                 const std::string& category = "settings") {
        auto stmt = db::Statement::prepare(
            db, "INSERT OR REPLACE INTO profile (key, value, category) VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(stmt->bind(1, std::string_view(key)).has_value());
        ASSERT_TRUE(stmt->bind(2, std::string_view(value)).has_value());
        ASSERT_TRUE(stmt->bind(3, std::string_view(category)).has_value());
        ASSERT_TRUE(stmt->run().has_value());
    }

    // ASSERT needs a function returning void, so this one records a failure and falls back to a
    // default-constructed record. The result has two layers: the outer one holds an error, the
    // inner one is empty when no settings row exists. Calling this is not a pure read, since an
    // old api_key row may be moved to the store.
    model::SettingsPayload load() {
        auto loaded = db::load_settings(db);
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(loaded && loaded->has_value()) << "expected a record";
        return loaded && *loaded ? **loaded : model::SettingsPayload{};
    }

    // Snapshot for a comparison before and after. It leaves out updated_at, so a change of
    // timestamp alone would not show.
    std::vector<std::string> all_rows() {
        return query_column(db,
                            "SELECT key || '=' || value || '/' || category FROM profile "
                            "ORDER BY key");
    }
};

// Passing needs at least one settings row in a fresh database, because without such rows a load
// gives no record. Fields without a row take their defaults.
TEST_F(SettingsStore, NewDatabaseLoadsTheDefaults) {
    EXPECT_EQ(load(), model::default_settings());
}

TEST_F(SettingsStore, NoSettingsRowsLoadNone) {
    testing::exec_ok(db, "UPDATE profile SET category = 'profile'");
    for (const char* qa : {"", "1"}) {
        testing::ScopedEnv mode("VELMORA_QA_MODE", qa);
        auto loaded = db::load_settings(db);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_FALSE(loaded->has_value()) << "qa=" << qa;
    }
    testing::exec_ok(db, "DELETE FROM profile");
    auto loaded = db::load_settings(db);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());

    put_row("some_unknown_key", "x");
    EXPECT_EQ(load(), model::default_settings()) << "an unknown key still counts as a row";
}

// A predicate is used instead of an expected value because NaN compares unequal to itself. The
// expectation text is for the failure message.
struct ReadCase {
    const char* key;
    const char* stored;
    std::function<bool(const model::SettingsPayload&)> holds;
    const char* expectation;
};

TEST_F(SettingsStore, ReadRules) {
    // Flags are true for "1" and "true" but not for "TRUE" or "yes". An integer must be the whole
    // text with an optional sign; otherwise the default applies, 78 for warmth. The range comes
    // second: 150 parses and is cut to 100, while 99999999999999999999 overflows and gives 78, not
    // 100. The lowest 64-bit integer still parses, so it is cut to 0.
    const ReadCase cases[] = {
        {"auto_play", "1", [](auto& s) { return s.auto_play; }, "true"},
        {"auto_play", "true", [](auto& s) { return s.auto_play; }, "true"},
        {"auto_play", "TRUE", [](auto& s) { return !s.auto_play; }, "false"},
        {"auto_play", "yes", [](auto& s) { return !s.auto_play; }, "false"},
        {"auto_play", " true", [](auto& s) { return !s.auto_play; }, "false"},
        {"auto_play", "", [](auto& s) { return !s.auto_play; }, "false"},
        {"setup_complete", "1", [](auto& s) { return s.setup_complete; }, "true"},
        {"warmth", "150", [](auto& s) { return s.warmth == 100; }, "100"},
        {"warmth", "-5", [](auto& s) { return s.warmth == 0; }, "0"},
        {"warmth", "+7", [](auto& s) { return s.warmth == 7; }, "7"},
        {"warmth", " 7", [](auto& s) { return s.warmth == 78; }, "78"},
        {"warmth", "7.0", [](auto& s) { return s.warmth == 78; }, "78"},
        {"warmth", "abc", [](auto& s) { return s.warmth == 78; }, "78"},
        {"warmth", "", [](auto& s) { return s.warmth == 78; }, "78"},
        {"warmth", "+", [](auto& s) { return s.warmth == 78; }, "78"},
        {"warmth", "+-5", [](auto& s) { return s.warmth == 78; }, "78"},
        {"warmth", "99999999999999999999", [](auto& s) { return s.warmth == 78; }, "78"},
        {"challenge_level", "-9223372036854775808", [](auto& s) { return s.challenge_level == 0; },
         "0"},
        {"memory_retrieval_count", "0", [](auto& s) { return s.memory_retrieval_count == 1; }, "1"},
        {"memory_retrieval_count", "25", [](auto& s) { return s.memory_retrieval_count == 10; },
         "10"},
        {"memory_retention_days", "-3", [](auto& s) { return s.memory_retention_days == -3; },
         "-3"},
        {"memory_retention_days", "x", [](auto& s) { return s.memory_retention_days == 90; }, "90"},
        {"playback_speed", "abc", [](auto& s) { return s.playback_speed == 1.0; }, "1.0"},
        {"playback_speed", "1.5", [](auto& s) { return s.playback_speed == 1.5; }, "1.5"},
        {"playback_speed", "+2.5e-1", [](auto& s) { return s.playback_speed == 0.25; }, "0.25"},
        {"playback_speed", "INF", [](auto& s) { return std::isinf(s.playback_speed); }, "inf"},
        {"playback_speed", "NaN", [](auto& s) { return std::isnan(s.playback_speed); }, "nan"},
        {"playback_speed", "1e", [](auto& s) { return s.playback_speed == 1.0; }, "1.0"},
        {"greeting_mode", "silent", [](auto& s) { return s.greeting_mode == "silent"; }, "silent"},
        {"greeting_mode", "Silent", [](auto& s) { return s.greeting_mode == "auto"; }, "auto"},
        {"greeting_mode", "other", [](auto& s) { return s.greeting_mode == "auto"; }, "auto"},
        {"user_name", "  Ann ", [](auto& s) { return s.user_name == "  Ann "; }, "untrimmed"},
        {"llm_chain", "not json", [](auto& s) { return s.llm_chain == "not json"; }, "unchanged"},
    };
    for (const auto& c : cases) {
        put_row(c.key, c.stored);
        EXPECT_TRUE(c.holds(load()))
            << c.key << " = '" << c.stored << "' should read " << c.expectation;
        // Removed so that the row cannot affect the cases that follow; its field falls back to the
        // default.
        testing::exec_ok(db, "DELETE FROM profile WHERE key = '" + std::string(c.key) + "'");
    }
}

TEST_F(SettingsStore, OtherCategoriesAreNotRead) {
    // The category decides, not the key alone: this row is passed over and provider takes its
    // default.
    put_row("provider", "anthropic", "profile");
    EXPECT_EQ(load().provider, "openai");
}

TEST_F(SettingsStore, LegacyThinkingEnabled) {
    // The old flag counts when no thinking_level row exists: true reads as high, false as off.
    testing::exec_ok(db, "DELETE FROM profile WHERE key = 'thinking_level'");
    put_row("thinking_enabled", "true");
    EXPECT_EQ(load().thinking_level, "high");
    put_row("thinking_enabled", "0");
    EXPECT_EQ(load().thinking_level, "off");
    put_row("thinking_enabled", "1");
    put_row("thinking_level", "low");
    EXPECT_EQ(load().thinking_level, "low") << "the newer row decides";
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'thinking_enabled'"), "1")
        << "never rewritten";
}

TEST_F(SettingsStore, LegacyApiKeyMovesIntoTheStoreOnce) {
    put_row("api_key", "  sk-legacy ");
    // The first load returns the row's text with its spaces, while the store receives the trimmed
    // key. Later loads return the store's text.
    auto loaded = load();
    EXPECT_EQ(loaded.api_key, "  sk-legacy ") << "the row's text as read";
    EXPECT_EQ(store.provider_key("provider:openai"), "sk-legacy");
    EXPECT_TRUE(query_column(db, "SELECT key FROM profile WHERE key = 'api_key'").empty());

    // A key already in the store wins; the row still goes.
    put_row("api_key", "sk-other");
    // The stored key is kept, so sk-other is dropped together with its row.
    EXPECT_EQ(load().api_key, "sk-legacy");
    EXPECT_EQ(store.provider_key("provider:openai"), "sk-legacy");
    EXPECT_TRUE(query_column(db, "SELECT key FROM profile WHERE key = 'api_key'").empty());

    // Blank legacy text: nothing stored.
    store.state->entries.clear();
    put_row("api_key", "   ");
    EXPECT_EQ(load().api_key, "");
    EXPECT_TRUE(store.state->entries.empty());
    EXPECT_TRUE(query_column(db, "SELECT key FROM profile WHERE key = 'api_key'").empty());

    // A legacy row of another category is not read but is deleted.
    put_row("api_key", "sk-profile", "profile");
    // Reading is limited to the settings category, but the deletion goes by key, so the old key
    // does not stay in the table as plain text.
    EXPECT_EQ(load().api_key, "");
    EXPECT_TRUE(store.state->entries.empty());
    EXPECT_TRUE(query_column(db, "SELECT key FROM profile WHERE key = 'api_key'").empty());
}

TEST_F(SettingsStore, LegacyApiKeyStaysInSmokeTestMode) {
    testing::ScopedEnv mode("VELMORA_QA_MODE", "1");
    // A key waiting in the store shows that the blank result below comes from leaving it out, not
    // from an empty store.
    store.state->entries[{"com.quentrel.velmora", "provider:openai"}] = "sk-stored";
    put_row("api_key", "sk-legacy");
    auto loaded = load();
    EXPECT_EQ(loaded.api_key, "");
    EXPECT_EQ(loaded.image_api_key, "");
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'api_key'"), "sk-legacy");
    EXPECT_EQ(store.state->writes, 0);
}

TEST_F(SettingsStore, LoadFillsBothKeysAndReportsStoreFailures) {
    // The account name comes from the trimmed, lower-case provider, so "Anthropic " finds
    // provider:anthropic. Image keys have a prefix of their own and do not collide with a text key
    // of the same provider.
    put_row("provider", "Anthropic ");
    put_row("image_provider", "openai");
    store.state->entries[{"com.quentrel.velmora", "provider:anthropic"}] = "sk-a";
    store.state->entries[{"com.quentrel.velmora", "provider:image-provider-openai"}] = "sk-i";
    auto loaded = load();
    EXPECT_EQ(loaded.api_key, "sk-a");
    EXPECT_EQ(loaded.image_api_key, "sk-i");

    // Sets up the failure case: when the store cannot be read, the load fails and the old row is
    // still there afterwards, so the key is not lost.
    put_row("api_key", "sk-legacy");
    store.state->get_error = keyring::StoreError::failed;
    auto failed = db::load_settings(db);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "failed to load API key from secure storage");
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'api_key'"), "sk-legacy");

    // An unreachable service reads as no key.
    testing::exec_ok(db, "DELETE FROM profile WHERE key = 'api_key'");
    // unavailable and failed are treated differently: no service means no key plus a warning, a
    // failing service means an error.
    store.state->get_error = keyring::StoreError::unavailable;
    ::testing::internal::CaptureStderr();
    auto unreachable = db::load_settings(db);
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(unreachable.has_value()) << unreachable.error();
    EXPECT_EQ((*unreachable)->api_key, "");
    EXPECT_EQ(err.rfind("WARNING: ", 0), 0u) << err;
}

// A dismissed unlock prompt: a read that only shows the keys takes them as not stored (once
// said), asks the keyring no more, and leaves a key of the older layout where it is; the
// back end's own read still fails, and a key read that succeeds ends the episode.
TEST_F(SettingsStore, ALockedKeyringReadsAsNoKeyWhereOnlyTheirPresenceIsShown) {
    put_row("api_key", "sk-legacy");
    store.state->get_error = keyring::StoreError::locked;
    ::testing::internal::CaptureStderr();
    auto shown = db::load_settings(db, db::LockedKeys::read_as_absent);
    auto again = db::load_settings(db, db::LockedKeys::read_as_absent);
    auto own = db::load_settings(db);
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown.has_value()) << shown.error();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ((*shown)->api_key, "");
    EXPECT_EQ((*shown)->image_api_key, "");
    // The three loads together make two keyring reads, since the repeated display load makes none.
    EXPECT_EQ(store.state->reads.size(), 2u) << "the second read asked the keyring again";
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(own.error().message(), "secure storage is locked: its unlock prompt was dismissed");
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'api_key'"), "sk-legacy");
    EXPECT_EQ(store.state->writes, 0);
    const std::string warning = "keys read as not stored";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    // First and last match at the same position means a single occurrence. The check above rules
    // out the case where both are npos.
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << "said more than once: " << err;

    // Unlocked later: the next read of a key shows it again.
    store.state->get_error.reset();
    store.state->entries[{"com.quentrel.velmora", "provider:openai"}] = "sk-stored";
    // A display load does not ask the keyring while it is known to be locked, so a plain load has
    // to succeed first. The stored key then wins over the old sk-legacy row.
    ASSERT_TRUE(db::load_settings(db).has_value());
    auto unlocked = db::load_settings(db, db::LockedKeys::read_as_absent);
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error();
    EXPECT_EQ((*unlocked)->api_key, "sk-stored");
}

TEST_F(SettingsStore, SaveWritesAllRowsAndReadsThemBack) {
    // Two rows that the save has to deal with: the old key row goes, and the provider row ends up
    // in the settings category.
    put_row("api_key", "sk-legacy");
    put_row("provider", "anthropic", "profile");
    auto payload = model::default_settings();
    payload.user_name = "Ann";
    payload.warmth = -5;
    payload.playback_speed = 0.75;
    payload.auto_play = false;
    payload.greeting_mode = "silent";
    payload.provider = "openrouter";
    payload.api_key = "  sk-or  ";
    payload.image_api_key = "";

    auto saved = db::save_settings(state, payload);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->api_key, keyring::stored_key_mask) << "the answer masks the key";
    EXPECT_EQ(saved->image_api_key, "");
    EXPECT_EQ(store.provider_key("provider:openrouter"), "sk-or");

    // 48 is the 50 fields of the record less the two API keys, which go to the store.
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM profile WHERE category = 'settings'"), "48");
    EXPECT_EQ(query_text(db,
                         "SELECT COUNT(DISTINCT updated_at) FROM profile WHERE "
                         "category = 'settings'"),
              "1");
    EXPECT_TRUE(query_column(db, "SELECT key FROM profile WHERE key = 'api_key'").empty());
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'provider'"), "openrouter");
    // The table has its own text forms. Flags become true or false, and a negative warmth is
    // stored as given because the range is applied on loading.
    for (auto [key, value] : {std::pair{"warmth", "-5"},
                              {"playback_speed", "0.75"},
                              {"auto_play", "false"},
                              {"voice_input_enabled", "true"},
                              {"llm_chain", "[]"}}) {
        EXPECT_EQ(
            query_text(db, "SELECT value FROM profile WHERE key = '" + std::string(key) + "'"),
            value)
            << key;
    }
    // A whole speed is stored without a fraction, unlike in the JSON text, where it is 1.0.
    payload.playback_speed = 1.0;
    ASSERT_TRUE(db::save_settings(state, payload).has_value());
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'playback_speed'"), "1");

    auto loaded = load();
    EXPECT_EQ(loaded.warmth, 0) << "-5 reads back clamped";
    EXPECT_EQ(loaded.api_key, "sk-or");
    // The loaded record differs from the saved one in two places, the clamped warmth and the
    // trimmed key, so the expected record is adjusted there.
    payload.warmth = 0;
    payload.api_key = "sk-or";
    EXPECT_EQ(loaded, payload);
}

TEST_F(SettingsStore, SaveTreatsTheMaskAsKeepAndBlankAsDelete) {
    auto payload = model::default_settings();
    store.state->entries[{"com.quentrel.velmora", "provider:openai"}] = "sk-kept";
    store.state->entries[{"com.quentrel.velmora", "provider:image-provider-openai"}] = "sk-img";
    // The mask is what a saved answer carries in place of a key, so sending it back unchanged asks
    // to keep the stored key. Blank text asks to delete it, even when it consists of spaces.
    payload.api_key = keyring::stored_key_mask;
    payload.image_api_key = "  ";
    auto saved = db::save_settings(state, payload);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(store.provider_key("provider:openai"), "sk-kept");
    EXPECT_FALSE(store.has("com.quentrel.velmora", "provider:image-provider-openai"));
    EXPECT_EQ(saved->api_key, keyring::stored_key_mask);
    EXPECT_EQ(saved->image_api_key, "");
    EXPECT_EQ(model::settings_response_value(*saved).find("sk-kept"), std::string::npos);

    // The mask stands for the key of the record's own provider, never another's.
    payload.provider = "anthropic";
    // payload.api_key still holds the mask. No anthropic key is stored, so the answer is blank,
    // and the mask itself must not be saved as a key.
    saved = db::save_settings(state, payload);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->api_key, "");
    EXPECT_FALSE(store.has("com.quentrel.velmora", "provider:anthropic"));

    // Later callers turn masks back into the stored keys.
    payload.provider = "openai";
    // The image key was deleted by the first save, so its mask resolves to empty text.
    // resolve_masked_settings changes the payload in place.
    payload.image_api_key = keyring::stored_key_mask;
    ASSERT_TRUE(keyring::resolve_masked_settings(payload).has_value());
    EXPECT_EQ(payload.api_key, "sk-kept");
    EXPECT_EQ(payload.image_api_key, "");
}

TEST_F(SettingsStore, SaveFailingAtOneRowChangesNothing) {
    put_row("api_key", "sk-legacy");
    auto before = all_rows();
    // In SQLite, RAISE(ABORT) undoes the failing statement alone. Rows inserted earlier in the
    // save disappear only if the whole transaction is rolled back, which the snapshot comparison
    // checks.
    testing::exec_ok(db,
                     "CREATE TRIGGER boom BEFORE INSERT ON profile WHEN NEW.key = 'tts_voice' "
                     "BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto payload = model::default_settings();
    payload.user_name = "Changed";
    payload.api_key = "sk-new";
    auto saved = db::save_settings(state, payload);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "boom");
    EXPECT_EQ(all_rows(), before) << "rolled back, legacy row included";
    // Keys are written after the commit, so a failed transaction leaves the store untouched. The
    // database could not roll back a change made there.
    EXPECT_EQ(store.state->writes, 0) << "no key written";
}

TEST_F(SettingsStore, SaveReportsKeyFailuresAfterTheCommit) {
    auto payload = model::default_settings();
    payload.user_name = "Kept";
    payload.api_key = "sk-x";
    store.state->set_error = keyring::StoreError::unavailable;
    auto saved = db::save_settings(state, payload);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "failed to save API key to secure storage");
    // The error does not mean that nothing was saved: the rows were committed before the key was
    // written.
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'user_name'"), "Kept");

    // Opening the entry comes before writing to it, so this failure is reported although set_error
    // is still in place.
    store.state->refuse_open = true;
    saved = db::save_settings(state, payload);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "failed to open secure storage entry");
}

TEST_F(SettingsStore, SaveWithoutAReachableServiceStillSavesKeylessSettings) {
    // The default record has no keys, so nothing is lost when the store cannot be reached, and the
    // save succeeds with a warning.
    store.state->get_error = store.state->set_error = store.state->remove_error =
        keyring::StoreError::unavailable;
    ::testing::internal::CaptureStderr();
    auto saved = db::save_settings(state, model::default_settings());
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, model::default_settings());
    EXPECT_NE(err.find("WARNING: "), std::string::npos);

    store.state->get_error = keyring::StoreError::failed;
    saved = db::save_settings(state, model::default_settings());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "failed to load API key from secure storage")
        << "a running but failing service is an error";
}

TEST_F(SettingsStore, SaveInSmokeTestModeLeavesTheStoreAlone) {
    testing::ScopedEnv mode("VELMORA_QA_MODE", "TRUE");
    store.state->entries[{"com.quentrel.velmora", "provider:openai"}] = "sk-stored";
    auto payload = model::default_settings();
    // In this mode the new key is neither stored nor returned, while the other fields are saved as
    // usual.
    payload.api_key = "sk-new";
    payload.provider = "anthropic";
    auto saved = db::save_settings(state, payload);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->api_key, "");
    EXPECT_EQ(saved->provider, "anthropic");
    EXPECT_EQ(store.state->writes, 0);
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'provider'"), "anthropic");
}

TEST(QaMode, SwitchReadsExactValuesEveryTime) {
    // The spellings match exactly: "True" and " 1" are off. Changing the variable inside one
    // process also shows that the answer is not cached.
    for (const char* on : {"1", "yes", "YES", "true", "TRUE"}) {
        testing::ScopedEnv mode("VELMORA_QA_MODE", on);
        EXPECT_TRUE(model::is_qa_mode()) << on;
    }
    for (const char* off : {"True", "Yes", "on", "0", " 1", "1 ", ""}) {
        testing::ScopedEnv mode("VELMORA_QA_MODE", off);
        EXPECT_FALSE(model::is_qa_mode()) << "'" << off << "'";
    }
    testing::ScopedEnv unset("VELMORA_QA_MODE", nullptr);
    EXPECT_FALSE(model::is_qa_mode());
}

TEST(QaMode, OverridesReplaceOnlyTheProviderFields) {
    auto none = model::apply_qa_overrides(std::nullopt);
    auto expected = model::default_settings();
    expected.setup_complete = true;
    expected.provider = "ollama";
    expected.base_url = "http://127.0.0.1:11434/v1";
    expected.model = "qa-smoke";
    expected.auto_play = false;
    expected.memory_enabled = true;
    EXPECT_EQ(none, expected);

    auto record = model::default_settings();
    // A blank name counts as missing and is replaced; a real name such as Mira is kept.
    // memory_enabled is forced on even when the record says false.
    record.companion_name = "  ";
    record.greeting_mode = "silent";
    record.api_key = "k";
    record.memory_enabled = false;
    auto blank = model::apply_qa_overrides(record);
    EXPECT_EQ(blank.companion_name, "Zudiz");
    EXPECT_EQ(blank.greeting_mode, "silent");
    EXPECT_EQ(blank.api_key, "k");
    EXPECT_TRUE(blank.memory_enabled);
    record.companion_name = "Mira";
    EXPECT_EQ(model::apply_qa_overrides(record).companion_name, "Mira");
}

// Start-up seeds in smoke-test mode.
class QaSeeds : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::ScopedEnv qa{"VELMORA_QA_MODE", "1"};

    // One call stands for one application start. The folder stays the same within a test, so a
    // second call meets the data of the first. value_or supplies a path on failure because a
    // function that returns a value cannot use ASSERT.
    db::Connection start() {
        auto path = db::open_database(dir.path());
        EXPECT_TRUE(path.has_value()) << path.error();
        return testing::connect(path.value_or(dir.path() / "missing"));
    }
};

TEST_F(QaSeeds, FirstStartSeedsSettingsAndOneConversation) {
    auto db = start();
    // The seeds write flags as 1 and 0, where save_settings writes true and false. Both forms read
    // back alike, as the load at the end shows.
    EXPECT_EQ(
        query_column(db,
                     "SELECT key || '=' || value FROM profile WHERE key IN ('companion_name',"
                     "'provider','base_url','model','setup_complete','auto_play',"
                     "'memory_enabled','greeting_mode') AND category = 'settings' "
                     "ORDER BY key"),
        (std::vector<std::string>{"auto_play=0", "base_url=http://127.0.0.1:11434/v1",
                                  "companion_name=Zudiz", "greeting_mode=auto", "memory_enabled=1",
                                  "model=qa-smoke", "provider=ollama", "setup_complete=1"}));
    EXPECT_EQ(query_text(db,
                         "SELECT title || '|' || preview || '|' || mode FROM "
                         "conversation_sessions"),
              "New conversation|QA mode reply: deterministic smoke chat ready.|chat");
    // Descending role order puts user before assistant. The two messages share one created_at, so
    // sorting by time would not fix their order.
    EXPECT_EQ(query_column(db,
                           "SELECT role || ':' || tokens FROM conversations ORDER BY "
                           "role DESC"),
              (std::vector<std::string>{"user:4", "assistant:24"}));
    EXPECT_EQ(query_text(db, "SELECT COUNT(DISTINCT created_at) FROM conversations"), "1");
    EXPECT_EQ(query_text(db,
                         "SELECT COUNT(*) FROM conversations c JOIN conversation_sessions s "
                         "ON s.id = c.conversation_id"),
              "2");

    auto settings = db::load_settings(db);
    ASSERT_TRUE(settings && *settings);
    EXPECT_EQ((*settings)->provider, "ollama");
    EXPECT_TRUE((*settings)->setup_complete);
    EXPECT_FALSE((*settings)->auto_play);
}

TEST_F(QaSeeds, LaterStartsRewriteSettingsButAddNoMessages) {
    {
        auto db = start();
        testing::exec_ok(db, "UPDATE profile SET value = 'anthropic' WHERE key = 'provider'");
    }
    auto db = start();
    // The second start writes the seeded settings again, so the edit is undone, but it adds no
    // further messages.
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'provider'"), "ollama");
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversations"), "2");
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversation_sessions"), "1");
}

TEST_F(QaSeeds, AnEmptyChatConversationIsReused) {
    {
        auto db = start();
        // Leaves an empty chat session with an old date and adds a game session dated 2030. A
        // choice by latest date alone would take the game, so the chat must be found by its mode.
        testing::exec_ok(
            db,
            "DELETE FROM conversations; UPDATE conversation_sessions SET title = 'Old', "
            "updated_at = '2020-01-01 00:00:00'; INSERT INTO conversation_sessions "
            "(id, title, preview, mode, created_at, updated_at) VALUES ('game-1', 'G', "
            "'', 'game', '2030-01-01 00:00:00', '2030-01-01 00:00:00')");
    }
    auto db = start();
    // The title Old is replaced in the same row; a second chat session would show up as a third
    // entry.
    EXPECT_EQ(
        query_column(db, "SELECT mode || ':' || title FROM conversation_sessions ORDER BY mode"),
        (std::vector<std::string>{"chat:New conversation", "game:G"}));
    EXPECT_EQ(query_text(db,
                         "SELECT COUNT(*) FROM conversation_sessions WHERE mode = 'chat' AND "
                         "updated_at != '2020-01-01 00:00:00'"),
              "1");
    EXPECT_EQ(query_text(db,
                         "SELECT COUNT(*) FROM conversations c JOIN conversation_sessions s "
                         "ON s.id = c.conversation_id WHERE s.mode = 'chat'"),
              "2");
}

TEST_F(QaSeeds, OnlyOtherModesMeansANewChatConversation) {
    {
        auto db = start();
        // Turns the one seeded session into a game, so no chat is left to reuse and the next start
        // has to add a second session.
        testing::exec_ok(
            db, "DELETE FROM conversations; UPDATE conversation_sessions SET mode = 'game'");
    }
    auto db = start();
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversation_sessions WHERE mode = 'chat'"),
              "1");
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversation_sessions"), "2");
}

TEST(QaSeedsOff, StartOutsideSmokeTestModeSeedsNothing) {
    testing::TempDir dir;
    // "on" is not among the accepted spellings, so this is a normal start.
    testing::ScopedEnv qa("VELMORA_QA_MODE", "on");
    auto path = db::open_database(dir.path());
    ASSERT_TRUE(path.has_value());
    auto db = testing::connect(*path);
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversation_sessions"), "0");
    // No provider row exists, yet loading such a database gives the default provider, because
    // fields without a row are filled in.
    EXPECT_TRUE(query_column(db, "SELECT key FROM profile WHERE key = 'provider'").empty());
}

}  // namespace
}  // namespace velmora
