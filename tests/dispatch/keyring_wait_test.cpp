// A key store that keeps the window waiting (a locked keyring asking for its password) must not
// freeze the window: every command that reads a key runs off the thread that dispatches it, so
// the window goes on answering while the key store holds its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "db/database.hpp"
#include "db/secrets/key_mask.hpp"
#include "db/settings_store.hpp"
#include "support/dispatch_harness.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Holds every read until released (or for ten seconds at most). A read made on the window's
// own thread is answered at once and counted: that is the freeze this guards against.
class HeldSecretStore final : public db::secrets::SecretStore {
  public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int held = 0;
        int on_window_thread = 0;
        std::thread::id window;
    };

    HeldSecretStore(std::shared_ptr<MemorySecretStore::State> state, std::shared_ptr<Gate> gate)
        : m_inner(std::move(state)), m_gate(std::move(gate)) {}

    db::secrets::StoreResult<db::secrets::Entry> open(std::string_view service,
                                                      std::string_view account) override {
        return m_inner.open(service, account);
    }
    db::secrets::StoreResult<std::string> get(const db::secrets::Entry& entry) override {
        {
            std::unique_lock lock(m_gate->mutex);
            if (std::this_thread::get_id() == m_gate->window) {
                ++m_gate->on_window_thread;
            } else {
                ++m_gate->held;
                m_gate->changed.notify_all();
                m_gate->changed.wait_for(lock, 10s, [&] { return m_gate->released; });
            }
        }
        return m_inner.get(entry);
    }
    db::secrets::StoreResult<void> set(const db::secrets::Entry& entry,
                                       std::string_view secret) override {
        return m_inner.set(entry, secret);
    }
    db::secrets::StoreResult<void> remove(const db::secrets::Entry& entry) override {
        return m_inner.remove(entry);
    }
    db::secrets::StoreResult<void> remove_all(std::string_view service) override {
        return m_inner.remove_all(service);
    }

  private:
    MemorySecretStore m_inner;
    std::shared_ptr<Gate> m_gate;
};

class KeyringWait : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        m_state.db_path = *path;
        m_harness.states.manage(m_state);
        model::SettingsPayload settings;
        settings.provider = "openai";
        settings.api_key = "sk-held-key-1234";
        settings.base_url = "https://api.openai.com/v1";
        settings.model = "gpt-5";
        auto saved = db::save_settings(m_state, settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    // Dispatches on this thread, the window's, and hands back the answer's future.
    std::future<host::Answer> dispatch(const std::string& name, json args) {
        auto promise = std::make_shared<std::promise<host::Answer>>();
        auto answered = promise->get_future();
        host::Call call{name, std::move(args),
                        [promise](host::Answer answer) { promise->set_value(std::move(answer)); }};
        EXPECT_TRUE(dispatch::dispatch_command(call, m_harness.context())) << name;
        return answered;
    }

    TempDir m_dir;
    ScopedMemorySecretStore m_secrets;
    ScopedEnv m_no_qa{"VELMORA_QA_MODE", nullptr};
    host::AppState m_state;
    DispatchHarness m_harness;
};

TEST_F(KeyringWait, WindowAnswersWhileTheKeyStoreHolds) {
    struct Case {
        const char* command;
        json args;
        std::function<void(const json&)> check;
    };
    const std::string masked = db::secrets::mask_key("sk-held-key-1234");
    const Case cases[] = {
        {"get_history", json::object(),
         [&](const json& body) { EXPECT_EQ(body["settings"]["apiKey"], masked); }},
        {"get_provider_api_key",
         {{"provider", "openai"}},
         [&](const json& body) { EXPECT_EQ(body, masked); }},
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
        auto gate = std::make_shared<HeldSecretStore::Gate>();
        gate->window = std::this_thread::get_id();
        auto previous = db::secrets::testing_hook::replace_secret_store(
            std::make_unique<HeldSecretStore>(m_secrets.state, gate));

        auto held = dispatch(c.command, c.args);
        {
            std::unique_lock lock(gate->mutex);
            EXPECT_TRUE(gate->changed.wait_for(lock, 5s, [&] { return gate->held > 0; }))
                << "the key store was never asked off the window's thread";
            EXPECT_EQ(gate->on_window_thread, 0) << "the window's thread waited on the key store";
        }
        // Meanwhile the window answers another call, and the held one is still waiting.
        auto version = dispatch("get_app_version", json::object());
        ASSERT_EQ(version.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(version.get().ok);
        EXPECT_NE(held.wait_for(0s), std::future_status::ready);

        {
            std::lock_guard lock(gate->mutex);
            gate->released = true;
        }
        gate->changed.notify_all();
        ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
        const host::Answer answer = held.get();
        EXPECT_TRUE(answer.ok) << answer.body;
        if (answer.ok) c.check(json::parse(answer.body));
        m_harness.runtime.wait_idle();
        db::secrets::testing_hook::replace_secret_store(std::move(previous));
    }
}

}  // namespace
}  // namespace velmora::testing
