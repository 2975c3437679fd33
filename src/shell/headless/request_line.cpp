/*
 * Turns a line of input into a command call and the call's outcome into a line of output.
 * handle_request_line() parses the text with read_request_line(), hands the call to the dispatcher
 * and gives it a resolver that formats the result with answer_line(). When a RequestsInFlight is
 * passed, the resolver answers through it, and its mutex and token map ensure that a request gets
 * one answer even if answer_all() comes first.
 */
#include "shell/headless/request_line.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/strict_reader.hpp"
#include "dispatch/dispatch.hpp"
#include "shell/member_text.hpp"

namespace velmora::shell {

namespace {

constexpr std::string_view invalid_request = "invalid request: expected {\"id\",\"cmd\",\"args\"}";

}  // namespace

RequestLine read_request_line(std::string_view line) {
    RequestLine out;
    // The parser skips a byte order mark; the id's text is found after it too.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    auto request = json::parse_bounded(line);
    if (!request) {
        // Answerable whenever the id can be read: a caller waiting on it must not wait forever.
        out.error = "invalid request: " + request.error().message();
        if (auto id = recovered_id_text(line)) out.id = without_white_space(*id);
        return out;
    }
    if (!request->is_object()) {
        // The id stays "null" here, as a value that is no object has no member to take it from.
        out.error = invalid_request;
        return out;
    }
    if (request->contains("id")) {
        if (auto id = top_level_member_text(line, "id")) out.id = without_white_space(*id);
    }
    auto cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string()) {
        out.error = invalid_request;
        return out;
    }
    out.cmd = cmd->get<std::string>();
    // Without "args" the empty object stays; an explicit null replaces it.
    if (auto args = request->find("args"); args != request->end()) out.args = std::move(*args);
    return out;
}

std::string answer_line(std::string_view id, const host::Answer& answer) {
    constexpr std::string_view ok_head = ",\"ok\":true,\"result\":";
    constexpr std::string_view error_head = ",\"ok\":false,\"error\":";
    std::string line;
    // Sized once: an answer of tens of megabytes grown step by step is copied over and over.
    line.reserve(7 + id.size() + std::max(ok_head.size(), error_head.size()) + answer.body.size() +
                 1);
    line = "{\"id\":";
    line += id;
    line += answer.ok ? ok_head : error_head;
    line += answer.body;
    line += '}';
    return line;
}

std::uint64_t RequestsInFlight::add(std::string id) {
    std::lock_guard lock(m_mutex);
    // Keyed by a token of our own, since callers may repeat an id. Tokens start at 1 and grow, so
    // answer_all() goes in order of arrival.
    m_waiting.emplace(++m_next, std::move(id));
    return m_next;
}

void RequestsInFlight::answer(std::uint64_t token, const host::Answer& answer,
                              const LineWriter& write) {
    // Written under the lock, so an answer_all() that runs meanwhile cannot answer it twice.
    std::lock_guard lock(m_mutex);
    auto it = m_waiting.find(token);
    // No entry means the request was answered before, and this later answer is dropped.
    if (it == m_waiting.end()) return;
    write(answer_line(it->second, answer));
    m_waiting.erase(it);
}

// `write` runs under the lock, so it must not call back into this object: the mutex is not
// recursive.
void RequestsInFlight::answer_all(const host::Answer& answer, const LineWriter& write) {
    std::lock_guard lock(m_mutex);
    for (const auto& [token, id] : m_waiting) write(answer_line(id, answer));
    m_waiting.clear();
}

void handle_request_line(std::string_view line, const CallDispatcher& dispatch,
                         const LineWriter& write, RequestsInFlight* in_flight) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    RequestLine request = read_request_line(line);
    if (!request.error.empty()) {
        write(answer_line(request.id, host::error_answer(request.error)));
        return;
    }
    host::Call call;
    call.name = std::move(request.cmd);
    call.payload = std::move(request.args);
    const std::uint64_t token = in_flight != nullptr ? in_flight->add(request.id) : 0;
    // Holds copies of `write` and the id because it may run after this function has returned;
    // `in_flight` is a bare pointer and must outlive it.
    auto respond = [write, in_flight, token, id = request.id](const host::Answer& answer) {
        if (in_flight != nullptr) {
            in_flight->answer(token, answer, write);
        } else {
            write(answer_line(id, answer));
        }
    };
    call.resolve = respond;
    // An unknown command is answered through the same resolver, which also removes its entry from
    // `in_flight`.
    if (!dispatch(call)) respond(host::error_answer(dispatch::not_found_message(call.name)));
}

}  // namespace velmora::shell
