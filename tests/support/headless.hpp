#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strict_reader.hpp"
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

struct RunOptions {
    // Requests whose answers are not awaited: meant to be in flight when input ends.
    std::vector<nlohmann::json> in_flight;
    // Event names that must have appeared before input ends.
    std::vector<std::string> events;
    // A further condition for ending input, asked repeatedly (a request reached a fake server).
    std::function<bool()> also;
};

// Decides when the input of a run may end: every request line has its answer (the shell
// answers each non-blank line once, by the id it carried) and the awaited events arrived.
class AnswersAwaited {
  public:
    AnswersAwaited(const std::vector<std::string>& lines, RunOptions options)
        : m_options(std::move(options)) {
        for (const auto& line : lines) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // Bounded, as the shell reads it: a hostile test line must not overflow our stack.
            auto request = json::parse_bounded(line);
            nlohmann::json id;
            if (request && request->is_object() && request->contains("id")) id = (*request)["id"];
            if (is_listed(m_options.in_flight, id)) continue;
            // An array or object id is matched by count alone.
            m_waiting.push_back(id.is_structured() ? std::nullopt : std::optional(id));
        }
    }

    bool operator()(const std::string& out) {
        for (auto end = out.find('\n', m_seen); end != std::string::npos;
             end = out.find('\n', m_seen)) {
            take(nlohmann::json::parse(out.substr(m_seen, end - m_seen), nullptr, false));
            m_seen = end + 1;
        }
        return m_waiting.empty() && m_events.size() == m_options.events.size() &&
               (!m_options.also || m_options.also());
    }

  private:
    static bool is_listed(const std::vector<nlohmann::json>& list, const nlohmann::json& id) {
        if (id.is_structured()) return false;
        for (const auto& entry : list) {
            if (entry == id) return true;
        }
        return false;
    }

    void take(const nlohmann::json& line) {
        if (!line.is_object()) return;
        if (line.contains("event") && line["event"].is_string()) {
            const auto& event = line["event"].get_ref<const std::string&>();
            for (const auto& name : m_options.events) {
                if (name == event) m_events.insert(name);
            }
            return;
        }
        if (!line.contains("id") || !line.contains("ok")) return;
        const auto& id = line["id"];
        if (is_listed(m_options.in_flight, id)) return;
        auto match = m_waiting.end();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (!id.is_structured() && *it && **it == id) {
                match = it;
                break;
            }
            if (match == m_waiting.end() && !*it) match = it;
        }
        // An id echoed in another form still answers one request.
        if (match == m_waiting.end() && !m_waiting.empty()) match = m_waiting.begin();
        if (match != m_waiting.end()) m_waiting.erase(match);
    }

    RunOptions m_options;
    std::vector<std::optional<nlohmann::json>> m_waiting;
    std::set<std::string> m_events;
    std::size_t m_seen = 0;
};

class HeadlessApp {
  public:
    HeadlessApp() : m_home() {}

    std::filesystem::path home() const { return m_home.path(); }
    std::filesystem::path data_dir() const {
        return m_home.path() / "data" / "ai.quentrel.velmora";
    }
    std::map<std::string, std::string>& env() { return m_env; }

    // Writes the request lines and ends the input only once they are answered, as a page
    // would wait for its calls: the shell cancels what is still in flight when input ends.
    HeadlessRun run(const std::vector<std::string>& requests, RunOptions options = {}) {
        std::string input;
        std::vector<std::string> lines;
        for (const auto& r : requests) {
            input += r + "\n";
            for (std::size_t start = 0; start <= r.size();) {
                auto end = std::min(r.find('\n', start), r.size());
                lines.push_back(r.substr(start, end - start));
                start = end + 1;
            }
        }
        std::map<std::string, std::string> env = {
            {"HOME", m_home.path().string()},
            {"XDG_DATA_HOME", (m_home.path() / "data").string()},
            {"VELMORA_QA_MODE", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus"},
        };
        for (const auto& [k, v] : m_env) env[k] = v;
        ProcessOptions process;
        process.ready_to_close = AnswersAwaited(lines, std::move(options));
        HeadlessRun run;
        run.process = run_process({VELMORA_BIN, "--headless"}, input, env, process);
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
