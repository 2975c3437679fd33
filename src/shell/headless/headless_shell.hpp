#pragma once

// The shell without a window, which speaks the bridge over standard input and output.

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/quiesce.hpp"
#include "core/runtime.hpp"
#include "host/app_handle.hpp"
#include "shell/headless/line_reader.hpp"
#include "shell/headless/request_line.hpp"

namespace velmora::shell {

// How the running program was started, so `restart` can start it the same way.
struct HeadlessLaunch {
    std::filesystem::path executable;
    // argv[0] first.
    std::vector<std::string> argv;
};

// The shell without a window: speaks the bridge over standard input and output, one JSON object
// per line. In: {"id":1,"cmd":"get_app_version","args":{}}. Out: {"id":1,"ok":true,"result":...}
// or {"id":1,"ok":false,"error":...}; events {"event":...,"payload":...}; shell effects
// {"shell":"notify"|"open"|"restart",...}.
class HeadlessAppHandle : public host::AppHandle {
  public:
    explicit HeadlessAppHandle(std::FILE* out, LineReader* input = nullptr,
                               HeadlessLaunch launch = {}, RequestsInFlight* in_flight = nullptr)
        : m_out(out), m_input(input), m_launch(std::move(launch)), m_in_flight(in_flight) {}

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    bool has_main_window() override { return true; }
    Result<bool> is_visible() override { return false; }
    Result<bool> is_minimized() override { return false; }
    Result<bool> is_focused() override { return false; }
    Result<void> unminimize() override { return {}; }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<void> open(std::string_view target) override;
    void notify(std::string_view title, std::string_view body) override;
    // Stops reading input, answers every request still in flight with an error, starts the
    // program again with the same arguments, standard input and output, reports
    // {"shell":"restart"} and ends this process. Returns only when the new
    // process could not be started.
    void restart() override;
    void exit(int code) override;
    Result<std::filesystem::path> app_data_dir() override;

    // Writes one line, whole, under the output lock.
    void write_line(const std::string& line);

  private:
    std::mutex m_mutex;
    std::FILE* m_out;
    LineReader* m_input;
    HeadlessLaunch m_launch;
    RequestsInFlight* m_in_flight;
};

// The answer of a request that was still running when the process restarted.
inline constexpr std::string_view restarted_message = core::restarting_message;

// Runs start-up and then the request loop until the end of input, async commands on `runtime`;
// answers the exit code. `argv` (argv[0] first) is what a restart starts again.
int run_headless_shell(core::Runtime& runtime, const std::vector<std::string>& argv);

}  // namespace velmora::shell
