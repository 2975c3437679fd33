#include "shell/headless/request_line.hpp"

#include "core/json.hpp"
#include "core/json_strict.hpp"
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
        if (request.error() != json::too_deep_message()) {
            out.error = invalid_request;
            return out;
        }
        out.error = "invalid request: " + request.error();
        if (auto id = shallow_id_text(line)) out.id = without_white_space(*id);
        return out;
    }
    if (!request->is_object()) {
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
    if (auto args = request->find("args"); args != request->end()) out.args = std::move(*args);
    return out;
}

std::string answer_line(std::string_view id, const host::Answer& answer) {
    std::string line = "{\"id\":";
    line += id;
    line += answer.ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":";
    line += answer.body;
    line += '}';
    return line;
}

void handle_request_line(std::string_view line, const CallDispatcher& dispatch,
                         const LineWriter& write) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    RequestLine request = read_request_line(line);
    if (!request.error.empty()) {
        write(answer_line(request.id, host::error_answer(request.error)));
        return;
    }
    host::Call call;
    call.name = std::move(request.cmd);
    call.payload = std::move(request.args);
    call.resolve = [write, id = request.id](host::Answer answer) {
        write(answer_line(id, answer));
    };
    if (!dispatch(call))
        write(answer_line(request.id, host::error_answer(dispatch::not_found_message(call.name))));
}

}  // namespace velmora::shell
