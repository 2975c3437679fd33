/*
 * Runs a chat turn by starting the Codex program as a child and exchanging JSON-RPC lines with it.
 * codex_turn_blocking starts and initialises the server, resumes or creates a thread, then sends
 * the prompt and gathers the streamed reply. Each step takes a fresh id, sends one request and
 * enters wait_for, which reads lines until the step's handler yields an outcome. Requests from the
 * server are answered inside that loop and do not reach the handlers. Steps must run one after
 * another on a server, since a message the current handler ignores is dropped.
 */
#include "codex/app_server.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "codex/program.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"

namespace velmora::codex {
namespace {

using core::Clock;
using json::Json;

enum class Step { go_on, done };

// What one wait does with each message: nullopt to read on, else its outcome.
template <class T>
using Handler = std::function<std::optional<Result<T>>(const Json&)>;

// The views own nothing, so their text must outlive the wait; codex_turn_run keeps its formatted
// time-out text in a local for that reason.
struct WaitTexts {
    std::string_view timed_out;
    std::string_view read_error;
    std::optional<std::string_view> closed;  // nullopt: the end reads as the time-out
};

bool id_matches(const Json& message, std::uint64_t id) {
    if (message.contains("method")) return false;  // a request of the server's, not an answer
    auto it = message.find("id");
    if (it == message.end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() == id;
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        // A negative id is turned down before the cast, which would make -1 the largest 64-bit
        // value.
        return value >= 0 && static_cast<std::uint64_t>(value) == id;
    }
    return false;
}

// Follows the keys one object at a time: {"result", "thread", "id"} reads
// message.result.thread.id. A missing key, or a step that is not an object, gives nullptr. The
// pointer leads into `value`, so it is good only while that lives unchanged.
const Json* member(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* at = &value;
    for (std::string_view key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

// A value of another type, such as a number, reads as absent, so callers can fall through to the
// next place a text may be.
std::optional<std::string> string_at(const Json& value,
                                     std::initializer_list<std::string_view> path) {
    const Json* found = member(value, path);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The time-out text of a wait whose output ended, with the cause it would hide: the output of
// a program ends as the program does, so a short wait tells how.
Error ended_text(CodexAppServer& server, std::string_view timed_out, Clock::time_point deadline) {
    using namespace std::chrono_literals;
    // Waits one second at most, or less when the deadline is nearer: with 300 ms left it waits 300
    // ms.
    auto status = server.child().wait(std::min(deadline, Clock::now() + 1s));
    if (!status && status.error().is(ErrorKind::cancelled)) return status.error();
    // `status` has two layers: an error when the wait itself failed, and an empty optional when it
    // brought no exit status. Only a filled one can tell how the program ended.
    if (status && *status) return fmt::format("{}: {}", timed_out, codex_exit_text(**status));
    if (status) return fmt::format("{}: the Codex program closed its output", timed_out);
    return std::string(timed_out);
}

// Writes one message. A program that stopped reading has most likely ended: the wait that
// follows reads its output to the end and tells how it ended, which says more than the pipe.
Result<void> send(CodexAppServer& server, const Json& request, Clock::time_point deadline) {
    auto written = codex_write_line(server, json::dump(request), deadline);
    // Success here does not prove that the message arrived. Errors of other kinds still reach the
    // caller and end the step.
    if (!written && written.error().is(ErrorKind::closed)) return {};
    return written;
}

// Reads until `handle` gives an outcome or the wait fails. The deadline is a fixed point in time,
// so other messages do not extend it: with a 30 s limit, a notification after 29 s leaves 1 s for
// the answer.
template <class T>
Result<T> wait_for(CodexAppServer& server, Clock::time_point deadline, const WaitTexts& texts,
                   const Handler<T>& handle) {
    for (;;) {
        // Checked on each pass, so a server that keeps lines coming cannot hold the loop past its
        // limit.
        if (Clock::now() > deadline) return fail(std::string(texts.timed_out));
        auto read = server.child().read_line(deadline);
        // A cancellation goes up as it is, without the read-error text in front.
        if (!read && read.error().is(ErrorKind::cancelled)) return fail(read.error());
        if (!read) return fail(std::move(read.error()).context(texts.read_error));
        if (read->status == core::LineStatus::timed_out) return fail(std::string(texts.timed_out));
        if (read->status == core::LineStatus::end) {
            // No further line can come: waiting out the limit would change nothing.
            if (texts.closed) return fail(std::string(*texts.closed));
            return fail(ended_text(server, texts.timed_out, deadline));
        }
        auto read_message = read_server_message(read->line);
        // A line that is not a JSON object is passed over and does not fail the wait.
        if (!read_message) continue;
        const Json& message = *read_message;
        // This comes before `handle` because the server numbers its requests itself, and one of
        // its ids may equal the id we wait for.
        if (auto answer = answer_server_request(message)) {
            // Unanswered, the server would hold the turn until our own limit.
            if (auto written = send(server, *answer, deadline); !written) {
                return fail(written.error());
            }
            continue;
        }
        if (auto outcome = handle(message)) return std::move(*outcome);
    }
}

// The id of a thread/start or thread/resume answer, or of a thread/started notification.
std::optional<Result<std::string>> thread_answer(const Json& message, std::uint64_t id,
                                                 std::string_view error_prefix) {
    // The id is looked for in result.thread.id first, then in result.id. An answer with neither an
    // id nor an error gives no outcome, and the wait goes on.
    if (id_matches(message, id)) {
        if (auto found = string_at(message, {"result", "thread", "id"}))
            return Result<std::string>(*found);
        if (auto found = string_at(message, {"result", "id"})) return Result<std::string>(*found);
        if (message.contains("error")) {
            return Result<std::string>(
                fail(fmt::format("{}{}", error_prefix, json::dump(message["error"]))));
        }
    }
    // The notification may come before the answer and is enough to end the wait. The answer is
    // then read by the next wait, which skips it because its id differs: a resume sent as id 2
    // does not match a turn sent as id 3.
    if (string_at(message, {"method"}) == "thread/started") {
        if (auto found = string_at(message, {"params", "thread", "id"}))
            return Result<std::string>(*found);
        if (auto found = string_at(message, {"params", "id"})) return Result<std::string>(*found);
    }
    return std::nullopt;
}

// The server's refusal of a turn, of kind not_found when it no longer knows the thread: it says
// so in words, or answers the turn as an invalid request (-32600).
Error turn_refusal(std::string text) {
    // The kind steers codex_turn_blocking: not_found leads to another try on a new thread, while
    // any other kind ends the turn. The search covers the whole text, so a dumped error object
    // with "code":-32600 is found by its digits. Callers must therefore keep the server's wording
    // in the text they pass.
    const bool unknown_thread = text.find("thread not found") != std::string::npos ||
                                text.find("-32600") != std::string::npos;
    return Error(unknown_thread ? ErrorKind::not_found : ErrorKind::other, std::move(text));
}

Json rpc(std::uint64_t id, std::string_view method, Json params) {
    return Json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// Removes the provider part once, from the front only: "openai-codex/abc" becomes "abc", and "abc"
// stays as it is.
std::string strip_prefix(std::string_view model) {
    constexpr std::string_view prefix = "openai-codex/";
    if (model.starts_with(prefix)) model.remove_prefix(prefix.size());
    return std::string(model);
}

Json decline(std::string_view decision) {
    return Json{{"decision", decision}};
}

}  // namespace

std::optional<Json> read_server_message(std::string_view line) {
    line = text::trim(line);
    if (line.empty()) return std::nullopt;
    auto message = json::parse_bounded(line);
    // Arrays, numbers and strings are dropped even when they parse, so callers can look up members
    // without checking the type first.
    if (!message || !message->is_object()) return std::nullopt;
    return std::move(*message);
}

bool looks_like_thread_id(std::string_view id) {
    const std::string_view trimmed = text::trim(id);
    // Testing the trimmed text refuses " -c" as well as "-c". The emptiness test must come first,
    // since front() on an empty view is undefined; when the trimmed text has a character, `id` has
    // one too.
    return !trimmed.empty() && trimmed.front() != '-' && id.front() != '-';
}

json::Json initialize_request(std::uint64_t id) {
    return rpc(id, "initialize",
               Json{{"capabilities", Json{{"experimentalApi", false}}},
                    {"clientInfo", Json{{"name", "velmora"}, {"version", "0.1.0"}}}});
}

json::Json thread_start_request(std::uint64_t id, std::string_view model,
                                std::string_view developer_instructions) {
    // Chat needs neither commands nor file writes, and nobody is there to approve them.
    Json params{
        {"approvalPolicy", "never"}, {"model", strip_prefix(model)}, {"sandbox", "read-only"}};
    // With no instructions the key is left out altogether, so the request does not carry an empty
    // text.
    if (!developer_instructions.empty()) params["developerInstructions"] = developer_instructions;
    return rpc(id, "thread/start", std::move(params));
}

json::Json thread_resume_request(std::uint64_t id, std::string_view thread_id,
                                 std::string_view model, std::string_view developer_instructions) {
    // The approval and sandbox settings match those of thread_start_request. Change them together,
    // or a resumed chat would ask for other limits than a new one.
    Json params{{"approvalPolicy", "never"},
                {"model", strip_prefix(model)},
                {"sandbox", "read-only"},
                {"threadId", thread_id}};
    if (!developer_instructions.empty()) params["developerInstructions"] = developer_instructions;
    return rpc(id, "thread/resume", std::move(params));
}

json::Json turn_start_request(std::uint64_t id, std::string_view thread_id,
                              std::string_view prompt) {
    return rpc(id, "turn/start",
               Json{{"input", Json::array({Json{{"text", prompt}, {"type", "text"}}})},
                    {"threadId", thread_id}});
}

std::optional<json::Json> answer_server_request(const json::Json& message) {
    auto method = string_at(message, {"method"});
    auto id = message.find("id");
    // A request needs both members: a notification has no id, and an answer has no method. The id
    // is sent back with the type it came in, so the string "7" does not turn into the number 7,
    // and the server can match it.
    if (!method || id == message.end() || !(id->is_string() || id->is_number_integer())) {
        return std::nullopt;
    }
    std::optional<Json> result;
    if (*method == "item/commandExecution/requestApproval" ||
        *method == "item/fileChange/requestApproval") {
        result = decline("decline");
    } else if (*method == "applyPatchApproval" || *method == "execCommandApproval") {
        // These two methods get the refusal as an object with a reason, where the two above get a
        // bare word. The shapes are not interchangeable.
        result = Json{{"decision", Json{{"denied", Json{{"rejection",
                                                         "This chat runs no commands and "
                                                         "changes no files."}}}}}};
    } else if (*method == "mcpServer/elicitation/request") {
        result = Json{{"action", "decline"}};
    }
    if (result) return Json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(*result)}};
    // User input, tool calls, token refresh and anything newer: nothing here can serve them.
    return Json{
        {"error", Json{{"code", -32601},
                       {"message", fmt::format("{} is not supported by this client", *method)}}},
        {"id", *id},
        {"jsonrpc", "2.0"}};
}

Result<void> codex_write_line(CodexAppServer& server, std::string_view line,
                              std::optional<core::Clock::time_point> deadline) {
    std::string text(line);
    // The newline marks the end of a message, so `line` must not contain one itself. Compact JSON
    // meets this, since line breaks inside its strings are escaped.
    text += '\n';
    if (auto written = server.child().write(text, deadline); !written) {
        return fail(std::move(written.error()).context("Failed to write to Codex stdin: "));
    }
    return {};
}

Result<CodexAppServer> codex_app_server_start(std::string_view system_prompt,
                                              const CodexWaits& waits) {
    auto program = find_codex_binary();
    if (!program) return fail(std::string(binary_missing_for_chat));
    auto workdir = codex_prepare_workdir(system_prompt);
    if (!workdir) return fail(workdir.error());
    // Standard error is discarded because nothing here reads it; an unread pipe could fill up and
    // block the program.
    core::ChildLaunch launch{*program,           {"app-server", "--listen", "stdio://"},
                             *workdir,           core::Stream::pipe,
                             core::Stream::pipe, core::Stream::null};
    auto child = core::ChildProcess::start(launch);
    if (!child && child.error().is(ErrorKind::cancelled)) return fail(child.error());
    if (!child) return fail(std::move(child.error()).context("Failed to spawn Codex app-server: "));
    CodexAppServer server(std::move(*child));
    const std::uint64_t id = server.take_id();
    // The request's write and the wait for its answer share one limit.
    const auto deadline = Clock::now() + waits.initialize;
    if (auto sent = send(server, initialize_request(id), deadline); !sent) {
        return fail(sent.error());
    }
    Handler<Json> handle = [&](const Json& message) -> std::optional<Result<Json>> {
        // An error answer matches as well and ends the wait as a success; it is told apart below,
        // once the whole message is at hand.
        if (id_matches(message, id)) return Result<Json>(message);
        return std::nullopt;
    };
    auto answer = wait_for<Json>(server, deadline,
                                 {"Timeout waiting for initialize response",
                                  "Read error waiting for initialize: ", std::nullopt},
                                 handle);
    if (!answer) return fail(answer.error());
    if (answer->contains("error")) {
        return fail(
            fmt::format("Codex app-server init failed: {}", json::dump((*answer)["error"])));
    }
    return server;
}

Result<std::string> codex_thread_start(CodexAppServer& server, std::string_view model,
                                       std::string_view developer_instructions,
                                       const CodexWaits& waits) {
    const std::uint64_t id = server.take_id();
    // The limit starts before the write, so time spent waiting for room in the pipe is taken from
    // the time left for the answer.
    const auto deadline = Clock::now() + waits.thread_start;
    if (auto sent = send(server, thread_start_request(id, model, developer_instructions), deadline);
        !sent)
        return fail(sent.error());
    Handler<std::string> handle = [&](const Json& message) {
        return thread_answer(message, id, "thread/start error: ");
    };
    return wait_for<std::string>(server, deadline,
                                 {"Timeout waiting for thread/start response",
                                  "Read error in create_thread: ", std::nullopt},
                                 handle);
}

// Gives back the id the server names, which the caller uses from then on in place of the one it
// asked for. The wait shares the thread_start limit, as CodexWaits has none for a resume.
Result<std::string> codex_thread_resume(CodexAppServer& server, std::string_view thread_id,
                                        std::string_view model,
                                        std::string_view developer_instructions,
                                        const CodexWaits& waits) {
    const std::uint64_t id = server.take_id();
    const auto deadline = Clock::now() + waits.thread_start;
    if (auto sent = send(
            server, thread_resume_request(id, thread_id, model, developer_instructions), deadline);
        !sent)
        return fail(sent.error());
    Handler<std::string> handle = [&](const Json& message) {
        return thread_answer(message, id, "thread/resume error: ");
    };
    return wait_for<std::string>(server, deadline,
                                 {"Timeout waiting for thread/resume response",
                                  "Read error in resume_thread: ", std::nullopt},
                                 handle);
}

// The reply does not come in the answer to turn/start. It is joined from the delta notifications
// and handed over at turn/completed: "Hel" and "lo\n" give "Hello" after the trim. A plain answer
// to the request is therefore ignored, and only one with an error ends the wait.
Result<std::string> codex_turn_run(CodexAppServer& server, std::string_view thread_id,
                                   std::string_view prompt, const CodexWaits& waits) {
    const std::uint64_t id = server.take_id();
    const auto deadline = Clock::now() + waits.turn;
    if (auto sent = send(server, turn_start_request(id, thread_id, prompt), deadline); !sent)
        return fail(sent.error());
    // Local to this call, so a second try does not begin with text left from the first.
    std::string reply;
    Handler<std::string> handle = [&](const Json& message) -> std::optional<Result<std::string>> {
        if (auto method = string_at(message, {"method"})) {
            if (*method == "turn/completed") {
                if (reply.empty())
                    return Result<std::string>(fail("Codex returned empty response"));
                return Result<std::string>(std::string(text::trim(reply)));
            }
            if (*method == "item/agentMessage/delta") {
                if (auto delta = string_at(message, {"params", "delta"})) reply += *delta;
            } else if (*method == "error") {
                // The text may sit in three places, and the first that holds a string wins. With
                // none, a fixed text stands in, which turn_refusal sorts as `other`.
                auto error = string_at(message, {"params", "error", "message"});
                if (!error) error = string_at(message, {"params", "message"});
                if (!error) error = string_at(message, {"error", "message"});
                return Result<std::string>(fail(turn_refusal(
                    fmt::format("Codex error: {}", error.value_or("Unknown error from Codex")))));
            }
            return std::nullopt;
        }
        if (id_matches(message, id) && message.contains("error")) {
            return Result<std::string>(fail(
                turn_refusal(fmt::format("turn/start error: {}", json::dump(message["error"])))));
        }
        return std::nullopt;
    };
    // The cast cuts off fractions: the default reads "120s", and a limit of 1500 ms would read
    // "1s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waits.turn).count();
    const std::string timed_out = fmt::format("Codex response timeout after {}s", seconds);
    // The end of the output has a text of its own here, so this wait fails at once and does not go
    // through ended_text.
    return wait_for<std::string>(
        server, deadline, {timed_out, "Read error: ", "Codex app-server closed unexpectedly"},
        handle);
}

// Each step has its own limit, so they add up. With the defaults, the longest path is initialise
// 30 s, resume 30 s, new thread 30 s, turn 120 s, another thread 30 s and a second turn 120 s, or
// 360 s of waiting in all.
Result<CodexTurnResult> codex_turn_blocking(const CodexTurnRequest& request,
                                            const CodexWaits& waits) {
    auto server = codex_app_server_start(request.system_prompt, waits);
    if (!server) return fail(server.error());
    std::string thread;
    // A blank id counts as none, so no resume is tried with it.
    const bool resumable = request.thread_id && !text::trim(*request.thread_id).empty();
    if (resumable) {
        // A new program knows the old thread only once it has been resumed.
        auto resumed = codex_thread_resume(*server, *request.thread_id, request.model,
                                           request.system_prompt, waits);
        // A failed resume is not reported: `thread` stays empty, and the step below starts a new
        // one.
        if (resumed) thread = std::move(*resumed);
    }
    if (thread.empty()) {
        auto created = codex_thread_start(*server, request.model, request.system_prompt, waits);
        if (!created) return fail(created.error());
        thread = std::move(*created);
    }
    auto reply = codex_turn_run(*server, thread, request.prompt, waits);
    // Tried again only when the thread is unknown to the server, and only once. If the second turn
    // fails, its error is returned whatever its kind.
    if (!reply && reply.error().is(ErrorKind::not_found)) {
        auto created = codex_thread_start(*server, request.model, request.system_prompt, waits);
        if (!created) return fail(created.error());
        thread = std::move(*created);
        reply = codex_turn_run(*server, thread, request.prompt, waits);
    }
    if (!reply) return fail(reply.error());
    // The id is that of the thread that gave the reply. After a failed resume or a second try it
    // belongs to a new thread, so a caller that wants to go on must use this one and not the id it
    // passed in.
    return CodexTurnResult{std::move(*reply), std::move(thread)};
}

}  // namespace velmora::codex
