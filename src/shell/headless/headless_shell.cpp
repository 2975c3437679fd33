#include "shell/headless/headless_shell.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "app/single_instance.hpp"
#include "core/child_process.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "db/connection_gate.hpp"
#include "dispatch/dispatch.hpp"
#include "host/paths.hpp"
#include "host/state_registry.hpp"
#include "keyring/secret_store.hpp"
#include "shell/headless/request_line.hpp"

namespace velmora::shell {

using json::Json;

namespace {

// How long the end of input waits for keyring calls in flight before it withdraws them, and then
// for what is still in flight.
constexpr auto keyring_grace = std::chrono::seconds(5);
constexpr auto exit_wait = std::chrono::seconds(10);

}  // namespace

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
    // The new process knows nothing of them: their callers learn it from us.
    if (m_in_flight) {
        m_in_flight->answer_all(host::error_answer(restarted_message),
                                [this](const std::string& line) { write_line(line); });
    }
    // The new process must find the data folder free.
    app::release_data_folder();
    auto child = core::spawn_process(m_launch.executable, m_launch.argv);
    if (!child) {
        app::reclaim_data_folder();
        std::fprintf(stderr, "WARNING: restart failed: %s\n", child.error().message().c_str());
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

int run_headless_shell(core::Runtime& runtime, const std::vector<std::string>& argv) {
    LineReader input(STDIN_FILENO);
    RequestsInFlight in_flight;
    HeadlessAppHandle handle(stdout, &input, HeadlessLaunch{core::current_executable(), argv},
                             &in_flight);
    host::StateRegistry states;

    if (auto setup = app::setup_app(handle, states, nullptr); !setup) {
        std::cerr << app::setup_failure_message(setup.error()) << std::endl;
        return 101;
    }

    const command::Context context{&handle, &states, &runtime};
    const CallDispatcher dispatch = [&context](host::Call& call) {
        return dispatch::dispatch_command(call, context);
    };
    const LineWriter write = [&handle](const std::string& line) { handle.write_line(line); };
    const std::string too_long = answer_line(
        "null", host::error_answer(fmt::format("invalid request: the line is longer than {} MiB",
                                               request_line_limit >> 20)));
    while (auto next = input.next()) {
        if (input.too_long()) {
            write(too_long);
            continue;
        }
        handle_request_line(*next, dispatch, write, &in_flight);
    }
    // Input ended: nothing may wait for a provider or a Codex child, so requests in flight fail
    // now. A keyring that answers is given its moment (input piped in ends before its answers);
    // one held by an unlock prompt nobody answers is then withdrawn.
    core::http::cancel_all();
    core::cancel_children();
    if (!runtime.wait_idle_for(keyring_grace)) {
        keyring::cancel_secret_calls();
        // Nor may a call that does not heed its cancellation keep the process from ending.
        if (!runtime.wait_idle_for(exit_wait)) {
            std::fprintf(stderr, "WARNING: ending with requests still in flight\n");
        }
    }
    // A clean end leaves the database without its log once the last connection closes.
    db::close_idle_connection();
    std::fflush(stdout);
    return 0;
}

}  // namespace velmora::shell
