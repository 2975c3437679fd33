#pragma once

// A chat turn through the Codex program's app-server: JSON-RPC, one message per line, over the
// child's standard streams. One child per turn, killed when the turn ends.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::codex {

struct CodexTurnRequest {
    std::string system_prompt;
    std::string model;
    std::string prompt;
    std::optional<std::string> thread_id;
};

struct CodexTurnResult {
    std::string text;
    std::string thread_id;
};

// How long each answer may take; tests shorten them.
struct CodexWaits {
    std::chrono::milliseconds initialize{std::chrono::seconds(30)};
    std::chrono::milliseconds thread_start{std::chrono::seconds(30)};
    std::chrono::milliseconds turn{std::chrono::seconds(120)};
};

class CodexAppServer {
  public:
    explicit CodexAppServer(core::ChildProcess child) : m_child(std::move(child)) {}

    core::ChildProcess& child() { return m_child; }
    std::uint64_t take_id() { return m_next_id++; }

  private:
    core::ChildProcess m_child;
    std::uint64_t m_next_id = 1;
};

// The request lines as written: compact, keys sorted.
json::Json initialize_request(std::uint64_t id);
json::Json thread_start_request(std::uint64_t id, std::string_view model,
                                std::string_view developer_instructions);
json::Json thread_resume_request(std::uint64_t id, std::string_view thread_id,
                                 std::string_view model, std::string_view developer_instructions);
json::Json turn_start_request(std::uint64_t id, std::string_view thread_id,
                              std::string_view prompt);
// One line the server wrote: the message when it is a JSON object (nesting bounded), else
// nullopt, and the line is skipped.
std::optional<json::Json> read_server_message(std::string_view line);
// Our answer to a request the server sent us: a decline in the shape its method expects, else a
// JSON-RPC error. nullopt for a message that is not a server request.
std::optional<json::Json> answer_server_request(const json::Json& message);

// Waits for room no later than `deadline`, the end of the wait the line belongs to.
Result<void> codex_write_line(CodexAppServer& server, std::string_view line,
                              std::optional<core::Clock::time_point> deadline = std::nullopt);
Result<CodexAppServer> codex_app_server_start(std::string_view system_prompt,
                                              const CodexWaits& waits);
Result<std::string> codex_thread_start(CodexAppServer& server, std::string_view model,
                                       std::string_view developer_instructions,
                                       const CodexWaits& waits);
Result<std::string> codex_thread_resume(CodexAppServer& server, std::string_view thread_id,
                                        std::string_view model,
                                        std::string_view developer_instructions,
                                        const CodexWaits& waits);
Result<std::string> codex_turn_run(CodexAppServer& server, std::string_view thread_id,
                                   std::string_view prompt, const CodexWaits& waits);

// The whole turn: start, initialise, thread (resumed or new), turn, with one retry on a new
// thread when the old one is gone.
Result<CodexTurnResult> codex_turn_blocking(const CodexTurnRequest& request,
                                            const CodexWaits& waits = {});

// Whether a stored thread id may go on a command line: not blank, and nothing an option parser
// could take for an option.
bool looks_like_thread_id(std::string_view id);

}  // namespace velmora::codex
