/*
 * Exercises how API keys and other secrets are named, stored, masked and cleared, through the
 * keyring functions, the dispatched commands and a settings save. Tests that need a store either
 * install a ScopedMemorySecretStore, whose entries and injected errors are reached through
 * `store.state`, or use the LibsecretStore fixture, which talks to a real service and is skipped
 * without one. An entry is identified by its service and name together, so tests can look past a
 * function's answer at what it really wrote. The last test covers a service that cannot be
 * reached.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_commands.hpp"
#include "keyring/key_mask.hpp"
#include "keyring/secrets.hpp"
#include "support/dispatch_harness.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using keyring::StoreError;
using testing::ScopedMemorySecretStore;

// Has to equal the service name the keyring functions write under, because the tests look entries
// up by it directly. A second service, `velmora`, appears below as a literal.
constexpr const char* service = "com.quentrel.velmora";

// A provider id is normalised before it becomes an entry name, so ids that differ in case or outer
// blanks share one entry. A value that is blank after trimming means delete.
TEST(Secrets, KeyIdsAreTrimmedAndLowerCasedValuesTrimmed) {
    ScopedMemorySecretStore store;
    EXPECT_EQ(keyring::provider_entry_name(" OpenAI\u3000"), "provider:openai");
    EXPECT_EQ(keyring::provider_entry_name("ÄRGER"), "provider:ärger") << "full Unicode case";
    EXPECT_EQ(keyring::provider_entry_name("   "), "provider:");

    ASSERT_TRUE(keyring::save_api_key(" OpenAI ", " sk-x \n").has_value());
    EXPECT_EQ(store.provider_key("provider:openai"), "sk-x");
    EXPECT_EQ(keyring::load_api_key("openai"), "sk-x");
    // An entry that does not exist reads as an empty string and not as an error.
    EXPECT_EQ(keyring::load_api_key("never"), "");

    // The id is spelled differently from the save above on purpose: the delete must still find
    // `provider:openai`.
    ASSERT_TRUE(keyring::save_api_key("OPENAI", "  ").has_value());
    EXPECT_FALSE(store.has(service, "provider:openai"));
    EXPECT_TRUE(keyring::save_api_key("openai", "").has_value()) << "deleting nothing succeeds";

    // Named secrets keep their name exactly.
    ASSERT_TRUE(keyring::save_secret("platform:session", " {\"t\":1} ").has_value());
    // Only the name is taken as it stands; the value loses its outer blanks as an API key does.
    EXPECT_EQ(store.state->entries.at({service, "platform:session"}), "{\"t\":1}");
    EXPECT_EQ(keyring::load_secret("Platform:Session"), "");
    ASSERT_TRUE(keyring::save_secret("platform:session", "").has_value());
    EXPECT_FALSE(store.has(service, "platform:session"));
}

// One injected fault and the call that meets it. `arrange` breaks a new store, `act` makes the
// call, and `message` is the exact error text expected; an empty `message` means the call must
// succeed and warn on stderr instead.
struct FailureCase {
    const char* label;
    std::function<void(testing::MemorySecretStore::State&)> arrange;
    std::function<Result<void>()> act;
    std::string message;
};

TEST(Secrets, FailuresGiveTheirFixedMessages) {
    // Drops a loaded value and keeps the error, so that loads fit the same `act` signature as
    // saves and clears.
    auto as_void = [](auto result) -> Result<void> {
        if (!result) return fail(result.error());
        return {};
    };
    auto refuse = [](auto& s) { s.refuse_open = true; };
    auto get_fails = [](auto& s) { s.get_error = StoreError::failed; };
    auto set_fails = [](auto& s) { s.set_error = StoreError::failed; };
    auto remove_fails = [](auto& s) { s.remove_error = StoreError::failed; };
    // `unavailable` is handled apart from `failed`: reads then come back empty and clears succeed,
    // each with a warning, while a save still fails because the key would be lost.
    auto unreachable = [](auto& s) {
        s.get_error = s.set_error = s.remove_error = StoreError::unavailable;
    };
    // The message follows the operation that failed, not the function called: `clear key` calls
    // save_api_key with a blank, which takes the delete path and so gives the clearing message. A
    // refused open has one text for keys, secrets and OAuth tokens alike.
    const FailureCase cases[] = {
        {"open load", refuse, [&] { return as_void(keyring::load_api_key("openai")); },
         "failed to open secure storage entry"},
        {"open clear", refuse, [] { return keyring::clear_api_key("openai"); },
         "failed to open secure storage entry"},
        {"open empty secret", refuse, [] { return keyring::save_secret("platform:session", ""); },
         "failed to open secure storage entry"},
        {"load key", get_fails, [&] { return as_void(keyring::load_api_key("openai")); },
         "failed to load API key from secure storage"},
        {"save key", set_fails, [] { return keyring::save_api_key("openai", "k"); },
         "failed to save API key to secure storage"},
        {"clear key", remove_fails, [] { return keyring::save_api_key("openai", " "); },
         "failed to clear API key from secure storage"},
        {"load secret", get_fails,
         [&] { return as_void(keyring::load_secret("platform:session")); },
         "failed to load secret from secure storage"},
        {"save secret", set_fails, [] { return keyring::save_secret("platform:session", "v"); },
         "failed to save secret to secure storage"},
        {"clear secret", remove_fails, [] { return keyring::clear_secret("platform:session"); },
         "failed to clear secret from secure storage"},
        {"clear oauth", remove_fails,
         [] { return keyring::clear_oauth_secret("openai_oauth_token"); },
         "failed to clear OAuth token from secure storage"},
        {"open oauth", refuse, [] { return keyring::clear_oauth_secret("openai_oauth_token"); },
         "failed to open secure storage entry"},
        {"unreachable store still refuses to store", unreachable,
         [] { return keyring::save_api_key("openai", "k"); },
         "failed to save API key to secure storage"},
        {"unreachable store reads empty", unreachable,
         [&]() -> Result<void> {
             auto key = keyring::load_api_key("openai");
             if (!key) return fail(key.error());
             if (!key->empty()) return fail("not empty");
             return keyring::clear_secret("platform:session");
         },
         ""},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps one case's injected errors out of the next.
        ScopedMemorySecretStore store;
        c.arrange(*store.state);
        ::testing::internal::CaptureStderr();
        auto result = c.act();
        // The capture has to end before the checks, since a failing ASSERT below leaves the test
        // at once and stderr would stay captured.
        auto err = ::testing::internal::GetCapturedStderr();
        if (c.message.empty()) {
            EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error();
            // With position 0, rfind can match only at the start, so this also fails when
            // something is printed ahead of the warning.
            EXPECT_EQ(err.rfind("WARNING: ", 0), 0u) << c.label << ": " << err;
        } else {
            ASSERT_FALSE(result.has_value()) << c.label;
            EXPECT_EQ(result.error().message(), c.message) << c.label;
        }
    }
}

// Whether an entry goes depends on its service, not on its name: `provider:other` and `x` are
// removed with the well-known names, while `provider:openai` under `another.service` stays.
TEST(Secrets, ClearAllSecretsRemovesEveryEntryOfBothServicesOnly) {
    ScopedMemorySecretStore store;
    // A reference, not a copy: the entries listed after the clear must be the ones the clear
    // worked on.
    auto& entries = store.state->entries;
    for (const char* id :
         {"openai", "anthropic", "openrouter", "ollama", "lmstudio", "custom", "whisper",
          "tts-elevenlabs", "stt-openai_whisper", "image-provider-openai", "other"}) {
        entries[{service, std::string("provider:") + id}] = "k";
    }
    entries[{service, "platform:session"}] = "s";
    entries[{service, "oauth:openai:access_token"}] = "t";
    for (const char* name : {"openai_auth_mode", "openai_oauth_token", "whisper_api_key", "x"}) {
        entries[{"velmora", name}] = "v";
    }
    entries[{"another.service", "provider:openai"}] = "not ours";
    keyring::clear_all_secrets();
    std::vector<std::string> left;
    for (const auto& [key, value] : entries) left.push_back(key.first + "/" + key.second);
    EXPECT_EQ(left, (std::vector<std::string>{"another.service/provider:openai"}))
        << "every entry of both services goes, and nothing else";

    // Never fails, also with a broken store.
    store.state->remove_error = StoreError::failed;
    keyring::clear_all_secrets();
    store.state->refuse_open = true;
    keyring::clear_all_secrets();
}

// The chat key goes to OpenAI's hosted services only when OpenAI issued it: the chat is sent to
// OpenAI's own address, or, with none typed, the provider's fixed default is OpenAI's.
TEST(Secrets, ChatKeyIsLentToOpenAiOnlyForItsOwnAddress) {
    // The address is trimmed, its host compared without regard to case, and port 443 taken as the
    // https default, so the second row matches. Another port, plain http or a longer host such as
    // `api.openai.com.example` does not. The provider counts as well: `custom` has no default
    // address and needs OpenAI's typed in, `anthropic` is refused even with it, and `OpenAI` in
    // capitals is not taken for `openai`.
    const struct {
        std::string provider, base_url;
        bool lent;
    } cases[] = {
        {"openai", "https://api.openai.com/v1", true},
        {"openai", "  https://API.openai.com:443/v1/ ", true},
        {"openai", "", true},
        {"openai", "http://127.0.0.1:8080/v1", false},
        {"openai", "https://api.openai.com:8443/v1", false},
        {"openai", "http://api.openai.com/v1", false},
        {"openai", "https://api.openai.com.example/v1", false},
        {"custom", "https://my-server.example/v1", false},
        {"custom", "https://api.openai.com/v1", true},
        {"custom", "", false},
        {"ollama", "", false},
        {"anthropic", "https://api.openai.com/v1", false},
        {"OpenAI", "", false},
    };
    for (const auto& c : cases) {
        auto settings = model::default_settings();
        settings.provider = c.provider;
        settings.base_url = c.base_url;
        settings.api_key = "  sk-chat ";
        // The two functions must agree: openai_chat_key gives the trimmed key exactly where the
        // predicate holds, and an empty string elsewhere.
        EXPECT_EQ(keyring::chat_key_is_openai(settings), c.lent) << c.provider << " " << c.base_url;
        EXPECT_EQ(keyring::openai_chat_key(settings), c.lent ? "sk-chat" : "")
            << c.provider << " " << c.base_url;
    }
}

// Goes through the dispatcher, so answer bodies are JSON text and are compared with their quotes.
// Reading a stored key gives a fixed mask, which tells the caller that a key exists without
// showing it.
TEST(KeyCommands, KeysNeverLeaveTheBackEnd) {
    ScopedMemorySecretStore store;
    testing::DispatchHarness h;
    auto call = [&](const char* name, nlohmann::json args) {
        auto answer = h.call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name;
        // EXPECT does not stop the test, so a missing answer is replaced by a default one instead
        // of being dereferenced.
        return answer.value_or(host::Answer{});
    };
    // Dumped as JSON to get the quoting and escaping that an answer's body has.
    const std::string mask_json = nlohmann::json(std::string(keyring::stored_key_mask)).dump();

    auto saved = call("save_chain_api_key", {{"provider", " OpenAI "}, {"key", " sk-x "}});
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(saved.body, "null");
    EXPECT_EQ(store.provider_key("provider:openai"), "sk-x");

    auto read = call("get_provider_api_key", {{"provider", "openai"}});
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.body, mask_json);
    EXPECT_EQ(call("get_provider_api_key", {{"provider", "never"}}).body, "\"\"");

    // Sending the mask back keeps the key; blanks delete it.
    EXPECT_TRUE(call("save_chain_api_key",
                     {{"provider", "openai"}, {"key", std::string(keyring::stored_key_mask)}})
                    .ok);
    // A caller that saves back what it has read sends the mask; storing that would overwrite the
    // real key.
    EXPECT_EQ(store.provider_key("provider:openai"), "sk-x");
    EXPECT_TRUE(call("save_chain_api_key", {{"provider", "openai"}, {"key", "   "}}).ok);
    EXPECT_FALSE(store.has(service, "provider:openai"));
    EXPECT_EQ(call("get_provider_api_key", {{"provider", "openai"}}).body, "\"\"");

    // A failing store must be told apart from a missing key, which answers ok with an empty
    // string.
    store.state->get_error = StoreError::failed;
    auto failed = call("get_provider_api_key", {{"provider", "openai"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, "\"failed to load API key from secure storage\"");
    auto missing = call("save_chain_api_key", {{"provider", "openai"}});
    EXPECT_EQ(missing.body,
              "\"invalid args `key` for command `save_chain_api_key`: command save_chain_api_key "
              "missing required key key\"");
}

// The blank inside the mask keeps it from being mistaken for a key someone could own. is_key_mask
// ignores blanks around its argument, and an empty value is not the mask, so it can still mean
// delete.
TEST(KeyMask, IsNoPlausibleKey) {
    EXPECT_FALSE(keyring::stored_key_mask.empty());
    EXPECT_NE(keyring::stored_key_mask.find(' '), std::string_view::npos);
    EXPECT_TRUE(keyring::is_key_mask(std::string("  ") + std::string(keyring::stored_key_mask)));
    EXPECT_FALSE(keyring::is_key_mask("sk-x"));
    EXPECT_FALSE(keyring::is_key_mask(""));
}

// Runs against a real Secret Service only when tests/scripts/secret_service.sh provides one.
class LibsecretStore : public ::testing::Test {
  protected:
    // Skipping here keeps the test body from running. The `store` member is built before SetUp, so
    // making a libsecret store has to work even where there is no service.
    void SetUp() override {
        if (std::getenv("VELMORA_TEST_SECRET_SERVICE") == nullptr) {
            GTEST_SKIP() << "needs the private keyring of tests/scripts/secret_service.sh";
        }
    }
    std::unique_ptr<keyring::SecretStore> store = keyring::make_libsecret_store();
};

TEST_F(LibsecretStore, StoresReadsAndDeletesAndReportsMissingEntries) {
    // Opening only makes a handle: it succeeds for an entry that does not exist yet, and the
    // absence first shows in `get`.
    auto entry = store->open(service, "provider:libsecret-test");
    ASSERT_TRUE(entry.has_value());
    auto missing = store->get(*entry);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, StoreError::no_entry);

    ASSERT_TRUE(store->set(*entry, "sk-one").has_value());
    ASSERT_TRUE(store->set(*entry, "sk-two").has_value()) << "replaces";
    EXPECT_EQ(store->get(*entry).value_or("<error>"), "sk-two");
    auto other_service = store->open("velmora", "provider:libsecret-test");
    ASSERT_TRUE(other_service.has_value());
    EXPECT_FALSE(store->get(*other_service).has_value()) << "services are separate";

    ASSERT_TRUE(store->remove(*entry).has_value());
    auto again = store->remove(*entry);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, StoreError::no_entry);

    // The explicit length 3 keeps the NUL inside the view; without it the name would end at `a`.
    // The second name is a lone 0xff byte, which is not valid UTF-8. Both are refused at opening,
    // before a read or write.
    EXPECT_FALSE(store->open(service, std::string_view("a\0b", 3)).has_value());
    EXPECT_FALSE(store->open(service, "\xff").has_value());
}

// With no memory store installed, save_api_key uses the store of the process. Reading the entry
// back through the fixture's own store shows that both reach the same service under the same
// lower-cased name.
TEST_F(LibsecretStore, ProcessStoreIsTheSecretService) {
    ASSERT_TRUE(keyring::save_api_key("Libsecret-Process", " sk-p ").has_value());
    auto entry = store->open(service, "provider:libsecret-process");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(store->get(*entry).value_or("<error>"), "sk-p");
    ASSERT_TRUE(keyring::clear_api_key("libsecret-process").has_value());
    EXPECT_FALSE(store->get(*entry).has_value());
}

// The settings returned by a save carry the mask, while load_settings fills in the real key from
// the store.
TEST_F(LibsecretStore, SettingsSaveStoresAndMasksTheKeys) {
    testing::TempDir dir;
    // In that mode a save leaves the store alone, so a value inherited from the environment would
    // make the key checks below fail.
    testing::ScopedEnv qa("VELMORA_QA_MODE", nullptr);
    auto path = db::open_database(dir.path());
    ASSERT_TRUE(path.has_value()) << path.error();
    auto payload = model::default_settings();
    payload.provider = "libsecret-settings";
    payload.api_key = " sk-s ";
    auto saved = db::save_settings(db::testing_hook::opener_at(*path), payload);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->api_key, keyring::stored_key_mask);
    EXPECT_EQ(keyring::load_api_key("libsecret-settings"), "sk-s");

    auto db = db::testing_hook::opener_at(*path).open();
    ASSERT_TRUE(db.has_value());
    auto loaded = db::load_settings(*db);
    // Two separate conditions: the load worked, and it found saved settings.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->api_key, "sk-s");

    // An empty key deletes the stored one, which also removes this test's entry from the keyring.
    payload.api_key = "";
    ASSERT_TRUE(db::save_settings(db::testing_hook::opener_at(*path), payload).has_value());
    EXPECT_EQ(keyring::load_api_key("libsecret-settings"), "");
}

TEST(LibsecretUnreachable, NoBusIsUnavailable) {
    // A bus address that points nowhere: the service cannot be reached at all.
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
    if (std::getenv("VELMORA_TEST_SECRET_SERVICE") != nullptr) {
        GTEST_SKIP() << "the process already holds a bus connection";
    }
    auto store = keyring::make_libsecret_store();
    // The connection made ahead at a window's start fails silently and leaves each call to meet
    // the failure itself.
    ::testing::internal::CaptureStderr();
    store->connect_ahead();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto entry = store->open(service, "provider:x");
    ASSERT_TRUE(entry.has_value());
    // The list runs all three operations on one handle. The handle opened without a bus, so each
    // operation has to find the missing service for itself and report `unavailable`, not
    // `no_entry`.
    for (auto kind : {store->get(*entry).error().kind, store->set(*entry, "k").error().kind,
                      store->remove(*entry).error().kind}) {
        EXPECT_EQ(kind, StoreError::unavailable);
    }
}

}  // namespace
}  // namespace velmora
