#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

// Drives the real binary in headless mode against a fresh home and data directory.
struct HeadlessRun {
    ProcessResult process;
    std::vector<nlohmann::json> lines;  // every stdout line, parsed

    // The answer line for the request id, or null json when there is none.
    nlohmann::json answer(int id) const {
        for (const auto& line : lines) {
            if (line.contains("id") && line["id"] == id) return line;
        }
        return nullptr;
    }
};

class HeadlessApp {
  public:
    HeadlessApp() : m_home() {}

    std::filesystem::path home() const { return m_home.path(); }
    std::filesystem::path data_dir() const {
        return m_home.path() / "data" / "ai.quentrel.velmora";
    }
    std::map<std::string, std::string>& env() { return m_env; }

    HeadlessRun run(const std::vector<std::string>& requests) {
        std::string input;
        for (const auto& r : requests) input += r + "\n";
        std::map<std::string, std::string> env = {
            {"HOME", m_home.path().string()},
            {"XDG_DATA_HOME", (m_home.path() / "data").string()},
            {"VELMORA_QA_MODE", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus"},
        };
        for (const auto& [k, v] : m_env) env[k] = v;
        HeadlessRun run;
        run.process = run_process({VELMORA_BIN, "--headless"}, input, env);
        std::size_t start = 0;
        const std::string& out = run.process.out;
        while (start < out.size()) {
            auto end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            auto line = out.substr(start, end - start);
            if (!line.empty()) run.lines.push_back(nlohmann::json::parse(line, nullptr, false));
            start = end + 1;
        }
        return run;
    }

  private:
    TempDir m_home;
    std::map<std::string, std::string> m_env;
};

}  // namespace velmora::testing
