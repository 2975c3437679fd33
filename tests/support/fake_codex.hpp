/*
 * Sets up the surroundings in which a test can run the fake Codex program: a temporary folder for
 * its home, script and log, environment variables pointing there, and an in-memory credential
 * store behind the keyring hook. A test writes the script and any sign-in state first, lets the
 * code under test start the program, then reads back the log the program appended. The destructor
 * hands the earlier store back, and the members then go in reverse order, the folder last.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory_secret_store.hpp"
#include "temp_dir.hpp"

namespace velmora::testing {

// The fake Codex program as CODEX_BIN, a private home and runtime folder, and the in-memory
// credential store, for one test.
class FakeCodex {
  public:
    // The replaced store is kept in m_previous for the destructor. The environment members are set
    // before this body runs, so only the folders remain to be made.
    FakeCodex()
        : m_store(std::make_shared<MemorySecretStore::State>()),
          m_previous(keyring::testing_hook::replace_secret_store(
              std::make_unique<MemorySecretStore>(m_store))) {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(runtime_dir());
    }
    ~FakeCodex() { keyring::testing_hook::replace_secret_store(std::move(m_previous)); }
    FakeCodex(const FakeCodex&) = delete;
    FakeCodex& operator=(const FakeCodex&) = delete;

    std::filesystem::path home() const { return m_dir / "home"; }
    std::filesystem::path runtime_dir() const { return m_dir / "run"; }
    std::filesystem::path auth_path() const { return home() / ".codex" / "auth.json"; }
    MemorySecretStore::State& store() { return *m_store; }

    void script(const nlohmann::json& script) {
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return. The program reads it at startup, so script it before the launch.
        std::ofstream(m_dir / "script.json") << script.dump();
    }

    void write_auth(const std::string& text) {
        std::filesystem::create_directories(auth_path().parent_path());
        std::ofstream(auth_path()) << text;
    }
    // Signing in takes two parts: the auth mode in the credential store and the token in auth.json
    // under the private home.
    void sign_in(const std::string& token = "tok") {
        m_store->entries[{"velmora", "openai_auth_mode"}] = "chatgpt";
        write_auth(nlohmann::json{{"tokens", {{"access_token", token}}}}.dump());
    }

    // Every line the fake logged: {"argv", "cwd"} per start, {"stdin"} per line received.
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(m_dir / "log.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<nlohmann::json> received() const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : log()) {
            if (entry.contains("stdin") && entry["stdin"].is_string()) {
                // Parsed without exceptions: a line that is not JSON is returned as the raw string
                // instead.
                auto parsed =
                    nlohmann::json::parse(entry["stdin"].get<std::string>(), nullptr, false);
                out.push_back(parsed.is_discarded() ? entry["stdin"] : parsed);
            }
        }
        return out;
    }
    std::vector<nlohmann::json> argvs() const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : log()) {
            if (entry.contains("argv")) out.push_back(entry["argv"]);
        }
        return out;
    }

  private:
    TempDir m_dir;
    std::shared_ptr<MemorySecretStore::State> m_store;
    std::unique_ptr<keyring::SecretStore> m_previous;
    // These strings are declared before the ScopedEnv members that take their c_str(), so the
    // pointers are valid at construction and the text outlives those members.
    std::string m_home_text = (m_dir / "home").string();
    std::string m_run_text = (m_dir / "run").string();
    std::string m_script_text = (m_dir / "script.json").string();
    std::string m_log_text = (m_dir / "log.jsonl").string();
    ScopedEnv m_bin{"CODEX_BIN", FAKE_CODEX_BIN};
    ScopedEnv m_home{"HOME", m_home_text.c_str()};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_run_text.c_str()};
    ScopedEnv m_script{"FAKE_CODEX_SCRIPT", m_script_text.c_str()};
    ScopedEnv m_log{"FAKE_CODEX_LOG", m_log_text.c_str()};
};

}  // namespace velmora::testing
