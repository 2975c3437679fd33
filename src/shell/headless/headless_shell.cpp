#include "shell/headless/headless_shell.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/setup.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "dispatch/dispatch.hpp"
#include "host/paths.hpp"
#include "host/state_registry.hpp"

namespace velmora::shell {

using json::Json;

void HeadlessAppHandle::write_line(const std::string& line) {
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void HeadlessAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    write_line("{\"event\":" + json::dump(Json(std::string(event))) +
               ",\"payload\":" + json::dump(payload) + "}");
}

Result<void> HeadlessAppHandle::open(std::string_view target) {
    write_line(json::dump(json::OrderedJson{{"shell", "open"}, {"target", target}}));
    return {};
}

void HeadlessAppHandle::notify(std::string_view title, std::string_view body) {
    write_line(
        json::dump(json::OrderedJson{{"shell", "notify"}, {"title", title}, {"body", body}}));
}

void HeadlessAppHandle::restart() {
    // What is still unread belongs to the new process.
    if (m_input) m_input->stop();
    auto child = core::spawn_process(m_launch.executable, m_launch.argv);
    if (!child) {
        std::fprintf(stderr, "WARNING: restart failed: %s\n", child.error().c_str());
        std::fflush(stderr);
        return;
    }
    write_line(R"({"shell":"restart"})");
    std::fflush(stderr);
    std::_Exit(0);
}

void HeadlessAppHandle::exit(int code) {
    std::fflush(m_out);
    std::_Exit(code);
}

Result<std::filesystem::path> HeadlessAppHandle::app_data_dir() {
    return host::resolve_app_data_dir();
}

namespace {

std::string answer_line(const Json& id, const host::Answer& answer) {
    std::string line = "{\"id\":" + json::dump(id);
    line += answer.ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":";
    line += answer.body;
    line += '}';
    return line;
}

}  // namespace

int run_headless_shell(core::Runtime& runtime, const std::vector<std::string>& argv) {
    LineReader input(STDIN_FILENO);
    HeadlessAppHandle handle(stdout, &input, HeadlessLaunch{core::current_executable(), argv});
    host::StateRegistry states;

    if (auto setup = app::setup_app(handle, states, nullptr); !setup) {
        std::cerr << app::setup_failure_message(setup.error()) << std::endl;
        return 101;
    }

    const host::Context context{&handle, &states, &runtime};
    while (auto next = input.next()) {
        const std::string& line = *next;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json request = Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            const Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
            handle.write_line(answer_line(
                id, host::error_answer("invalid request: expected {\"id\",\"cmd\",\"args\"}")));
            continue;
        }
        const Json id = request.contains("id") ? request["id"] : Json();
        host::Call call;
        call.name = request["cmd"].get<std::string>();
        call.payload = request.contains("args") ? request["args"] : Json::object();
        call.resolve = [&handle, id](host::Answer answer) {
            handle.write_line(answer_line(id, answer));
        };
        if (!dispatch::dispatch_command(call, context)) {
            handle.write_line(
                answer_line(id, host::error_answer(dispatch::not_found_message(call.name))));
        }
    }
    // Input ended: nothing may wait for a provider, so requests in flight fail now.
    core::http::cancel_all();
    runtime.wait_idle();
    std::fflush(stdout);
    return 0;
}

}  // namespace velmora::shell
