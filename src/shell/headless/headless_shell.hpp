#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "core/runtime.hpp"
#include "host/app_handle.hpp"

namespace velmora::shell {

// The shell without a window: speaks the bridge over standard input and output, one JSON object
// per line. In: {"id":1,"cmd":"get_app_version","args":{}}. Out: {"id":1,"ok":true,"result":...}
// or {"id":1,"ok":false,"error":...}; events {"event":...,"payload":...}; shell effects
// {"shell":"notify"|"open"|"restart",...}.
class HeadlessAppHandle : public host::AppHandle {
  public:
    explicit HeadlessAppHandle(std::FILE* out) : m_out(out) {}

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
    void restart() override;
    void exit(int code) override;
    Result<std::filesystem::path> app_data_dir() override;

    // Writes one line, whole, under the output lock.
    void write_line(const std::string& line);

  private:
    std::mutex m_mutex;
    std::FILE* m_out;
};

// Runs start-up and then the request loop until the end of input, async commands on `runtime`;
// answers the exit code.
int run_headless_shell(core::Runtime& runtime);

}  // namespace velmora::shell
