// A key store that keeps its caller waiting (a locked keyring asking for its password) must not
// freeze the window: every command that reads or writes a key runs off the thread that
// dispatches it, so the window goes on answering while the key store holds its answer. And the
// calls still keep their order: a turn sent right after a settings save uses the saved settings.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_mask.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Generous: the sanitizer build on a loaded two-core machine.
constexpr auto deadline = 30s;

// Holds every read and write (or only the writes) until released. One made on the window's own
// thread is answered at once and counted instead: that is the freeze this guards against.
class HeldSecretStore final : public keyring::SecretStore {
  public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        // How a held call ends instead: its prompt dismissed, or withdrawn as the app closes.
        std::optional<keyring::StoreError> ends_as;
        bool hold_reads = true;
        int held = 0;
        int on_window_thread = 0;
        std::thread::id window;

        void release() {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
        void end_as(keyring::StoreError kind) {
            {
                std::lock_guard lock(mutex);
                ends_as = kind;
            }
            changed.notify_all();
        }
    };

    HeldSecretStore(std::shared_ptr<MemorySecretStore::State> state, std::shared_ptr<Gate> gate)
        : m_inner(std::move(state)), m_gate(std::move(gate)) {}

    keyring::StoreResult<keyring::Entry> open(std::string_view service,
                                              std::string_view account) override {
        return m_inner.open(service, account);
    }
    keyring::StoreResult<std::string> get(const keyring::Entry& entry) override {
        if (m_gate->hold_reads) {
            if (auto ended = hold()) return std::unexpected(*ended);
        }
        return m_inner.get(entry);
    }
    keyring::StoreResult<void> set(const keyring::Entry& entry, std::string_view secret) override {
        if (auto ended = hold()) return std::unexpected(*ended);
        return m_inner.set(entry, secret);
    }
    keyring::StoreResult<void> remove(const keyring::Entry& entry) override {
        if (auto ended = hold()) return std::unexpected(*ended);
        return m_inner.remove(entry);
    }
    keyring::StoreResult<void> remove_all(std::string_view service) override {
        if (auto ended = hold()) return std::unexpected(*ended);
        return m_inner.remove_all(service);
    }
    void cancel_pending() override { m_gate->end_as(keyring::StoreError::cancelled); }

  private:
    // The failure that ended the wait, if one did.
    std::optional<keyring::StoreFailure> hold() {
        std::unique_lock lock(m_gate->mutex);
        if (std::this_thread::get_id() == m_gate->window) {
            ++m_gate->on_window_thread;
            return std::nullopt;
        }
        ++m_gate->held;
        m_gate->changed.notify_all();
        m_gate->changed.wait_for(lock, deadline,
                                 [&] { return m_gate->released || m_gate->ends_as.has_value(); });
        if (!m_gate->ends_as) return std::nullopt;
        return keyring::StoreFailure{*m_gate->ends_as, "held"};
    }

    MemorySecretStore m_inner;
    std::shared_ptr<Gate> m_gate;
};

// Puts a held store in place of the memory store for one case.
class ScopedHeldStore {
  public:
    enum class Holds { everything, writes };

    ScopedHeldStore(std::shared_ptr<MemorySecretStore::State> state, core::Runtime& runtime,
                    Holds holds = Holds::everything)
        : gate(std::make_shared<HeldSecretStore::Gate>()), m_runtime(runtime) {
        gate->window = std::this_thread::get_id();
        gate->hold_reads = holds == Holds::everything;
        m_previous = keyring::testing_hook::replace_secret_store(
            std::make_unique<HeldSecretStore>(std::move(state), gate));
    }
    ~ScopedHeldStore() {
        gate->release();
        // Nothing may still be using the store when it goes.
        m_runtime.wait_idle();
        keyring::testing_hook::replace_secret_store(std::move(m_previous));
    }
    ScopedHeldStore(const ScopedHeldStore&) = delete;
    ScopedHeldStore& operator=(const ScopedHeldStore&) = delete;

    // Waits until a call waits at the key store off the window's thread.
    ::testing::AssertionResult wait_held() {
        std::unique_lock lock(gate->mutex);
        if (!gate->changed.wait_for(lock, deadline, [&] { return gate->held > 0; })) {
            return ::testing::AssertionFailure() << "the key store was never asked off the "
                                                    "window's thread ("
                                                 << gate->on_window_thread << " times on it)";
        }
        if (gate->on_window_thread != 0) {
            return ::testing::AssertionFailure() << "the window's thread waited on the key store";
        }
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<HeldSecretStore::Gate> gate;

  private:
    core::Runtime& m_runtime;
    std::unique_ptr<keyring::SecretStore> m_previous;
};

class KeyringWait : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        m_state = db::testing_hook::opener_at(*path);
        m_harness.states.manage(host::AppState{m_state.db_path()});
    }

    void save_directly(const model::SettingsPayload& settings) {
        auto saved = db::save_settings(m_state, settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    // Dispatches on this thread, the window's, and hands back the answer's future. Answers are
    // noted in the order they come.
    std::future<host::Answer> dispatch(const std::string& name, json args) {
        auto promise = std::make_shared<std::promise<host::Answer>>();
        auto answered = promise->get_future();
        host::Call call{name, std::move(args), [this, name, promise](host::Answer answer) {
                            {
                                std::lock_guard lock(m_order_mutex);
                                m_answer_order.push_back(name);
                            }
                            promise->set_value(std::move(answer));
                        }};
        EXPECT_TRUE(dispatch::dispatch_command(call, m_harness.context())) << name;
        return answered;
    }

    std::vector<std::string> answer_order() {
        std::lock_guard lock(m_order_mutex);
        return m_answer_order;
    }

    // The success answer's value; nullopt (and a failure) for none or a failed one.
    static std::optional<json> answer_body(std::future<host::Answer>& answer) {
        if (answer.wait_for(deadline) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return std::nullopt;
        }
        const host::Answer got = answer.get();
        if (!got.ok) {
            ADD_FAILURE() << got.body;
            return std::nullopt;
        }
        return json::parse(got.body);
    }

    // The window goes on answering a command that reads nothing stored.
    void expect_window_answers() {
        auto version = dispatch("get_app_version", json::object());
        ASSERT_EQ(version.wait_for(deadline), std::future_status::ready);
        EXPECT_TRUE(version.get().ok);
    }

    TempDir m_dir;
    ScopedMemorySecretStore m_secrets;
    ScopedEnv m_no_qa{"VELMORA_QA_MODE", nullptr};
    db::Opener m_state = db::testing_hook::opener_at({});
    FakeHttpServer m_server;
    std::mutex m_order_mutex;
    std::vector<std::string> m_answer_order;
    // Last: its runtime lets the work finish before the rest goes.
    DispatchHarness m_harness;
};

TEST_F(KeyringWait, WindowAnswersWhileTheKeyStoreHolds) {
    model::SettingsPayload settings;
    settings.provider = "openai";
    settings.api_key = "sk-held-key-1234";
    settings.base_url = "https://api.openai.com/v1";
    settings.model = "gpt-5";
    save_directly(settings);
    if (HasFatalFailure()) return;

    struct Case {
        const char* command;
        json args;
        std::function<void(const json&)> check;
    };
    const std::string masked = keyring::mask_key("sk-held-key-1234");
    const Case cases[] = {
        {"get_history", json::object(),
         [&](const json& body) { EXPECT_EQ(body["settings"]["apiKey"], masked); }},
        {"get_start_history",
         {{"wantedIds", json::array()}},
         [&](const json& body) { EXPECT_EQ(body["settings"]["apiKey"], masked); }},
        {"get_saved_settings", json::object(),
         [&](const json& body) { EXPECT_EQ(body["apiKey"], masked); }},
        {"get_provider_api_key",
         {{"provider", "openai"}},
         [&](const json& body) { EXPECT_EQ(body, masked); }},
        {"save_chain_api_key",
         {{"provider", "groq"}, {"key", "gsk-new-key-5678"}},
         [&](const json& body) {
             EXPECT_TRUE(body.is_null());
             EXPECT_EQ(m_secrets.provider_key("provider:groq"), "gsk-new-key-5678");
         }},
        {"get_codex_oauth_status", json::object(),
         [](const json& body) { EXPECT_EQ(body["connected"], false); }},
        {"get_games_dashboard", json::object(),
         [](const json& body) { EXPECT_EQ(body["modeStatus"], "live"); }},
        {"get_learning_dashboard", json::object(),
         [](const json& body) { EXPECT_EQ(body["modeStatus"], "live"); }},
        {"get_review_queue", json::object(),
         [](const json& body) { EXPECT_TRUE(body.is_object()); }},
        {"start_game_session",
         {{"request", {{"gameId", "trivia-trail"}}}},
         [](const json& body) { EXPECT_EQ(body["modeStatus"], "live"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ScopedHeldStore store(m_secrets.state, m_harness.runtime);
        auto held = dispatch(c.command, c.args);
        ASSERT_TRUE(store.wait_held());
        // Meanwhile the window answers another call, and the held one is still waiting.
        expect_window_answers();
        EXPECT_NE(held.wait_for(0s), std::future_status::ready);

        store.gate->release();
        if (auto body = answer_body(held)) c.check(*body);
    }
}

// A save whose key the key store holds, then at once a new conversation and a turn: both wait
// for the save, and the turn goes to the saved model at the saved address with the saved key.
// Only writes are held, so a turn that overtook the save would read the old key unhindered.
TEST_F(KeyringWait, ATurnSentAfterASaveUsesTheSavedSettings) {
    model::SettingsPayload stale;
    stale.provider = "lmstudio";
    stale.api_key = "sk-stale-key";
    stale.base_url = m_server.base_url() + "/stale/v1";
    stale.model = "stale-model";
    stale.memory_enabled = false;
    save_directly(stale);
    if (HasFatalFailure()) return;
    const auto completion = [](const char* content) {
        return FakeReply::json(
            json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
                .dump());
    };
    m_server.on("POST", "/v1/chat/completions", completion("Fresh reply"));
    m_server.on("POST", "/stale/v1/chat/completions", completion("Stale reply"));

    model::SettingsPayload fresh = stale;
    fresh.base_url = m_server.base_url() + "/v1";
    fresh.model = "fresh-model";
    fresh.api_key = "sk-fresh-key";

    ScopedHeldStore store(m_secrets.state, m_harness.runtime, ScopedHeldStore::Holds::writes);
    auto saved = dispatch("save_settings", {{"payload", json::parse(velmora::json::dump(
                                                            velmora::json::encode(fresh)))}});
    ASSERT_TRUE(store.wait_held());
    auto created = dispatch("create_conversation", {{"request", {{"title", "Later"}}}});
    auto turn = dispatch("send_message", {{"request",
                                           {{"conversationId", "c-after-save"},
                                            {"content", "hello"},
                                            {"thinkingLevel", "off"},
                                            {"attachmentIds", json::array()}}}});
    expect_window_answers();
    // The new conversation behind a waiting save waits too, rather than running on the window.
    EXPECT_NE(created.wait_for(0s), std::future_status::ready);
    EXPECT_NE(turn.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(m_server.request_count(), 0u);

    store.gate->release();
    const auto saved_body = answer_body(saved);
    const auto created_body = answer_body(created);
    const auto turn_body = answer_body(turn);
    ASSERT_TRUE(saved_body && created_body && turn_body);
    EXPECT_EQ((*saved_body)["model"], "fresh-model");
    EXPECT_EQ((*created_body)["title"], "Later");
    EXPECT_EQ((*turn_body)["message"]["content"], "Fresh reply");
    m_harness.runtime.wait_idle();

    const auto order = answer_order();
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[1], "save_settings") << "after get_app_version, the save answers first";
    EXPECT_EQ(order[2], "create_conversation");
    EXPECT_EQ(order[3], "send_message");
    const auto requests = m_server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.header("authorization").value_or(""), "Bearer sk-fresh-key");
        EXPECT_EQ(json::parse(request.body).value("model", ""), "fresh-model") << request.body;
    }
}

// A held call ends with its own message when the keyring's prompt is dismissed or the app
// closes; a key asked for by name never reads as "no key stored", nor keeps its command
// waiting. The settings the page reads only show whether keys are stored: a dismissed prompt
// shows them as not stored, and the rest of the answer comes.
TEST_F(KeyringWait, AHeldCommandAnswersWhenThePromptIsDismissedOrTheAppCloses) {
    model::SettingsPayload settings;
    settings.provider = "openai";
    settings.api_key = "sk-held-key-1234";
    settings.model = "gpt-5";
    save_directly(settings);
    if (HasFatalFailure()) return;
    const struct {
        const char* name;
        std::function<void(HeldSecretStore::Gate&)> end;
        std::string message;
    } endings[] = {
        {"dismissed", [](auto& gate) { gate.end_as(keyring::StoreError::locked); },
         "secure storage is locked: its unlock prompt was dismissed"},
        {"closing", [](auto&) { keyring::cancel_secret_calls(); },
         "request cancelled: the app is closing"},
    };
    const std::pair<const char*, json> commands[] = {
        {"get_saved_settings", json::object()},
        {"get_provider_api_key", {{"provider", "openai"}}},
        {"save_chain_api_key", {{"provider", "groq"}, {"key", "gsk-new-key-5678"}}},
    };
    for (const auto& ending : endings) {
        for (const auto& [command, args] : commands) {
            SCOPED_TRACE(std::string(ending.name) + " " + command);
            ScopedHeldStore store(m_secrets.state, m_harness.runtime);
            auto held = dispatch(command, args);
            ASSERT_TRUE(store.wait_held());
            ending.end(*store.gate);
            ASSERT_EQ(held.wait_for(deadline), std::future_status::ready);
            const host::Answer answer = held.get();
            if (std::string_view(ending.name) == "dismissed" &&
                std::string_view(command) == "get_saved_settings") {
                ASSERT_TRUE(answer.ok) << answer.body;
                const auto shown = json::parse(answer.body);
                EXPECT_EQ(shown["apiKey"], "");
                EXPECT_EQ(shown["model"], "gpt-5");
                continue;
            }
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.body, json(ending.message).dump());
        }
    }
}

}  // namespace
}  // namespace velmora::testing
