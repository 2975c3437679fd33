#pragma once

// What the back end may ask of the shell that runs it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/thread_contract.hpp"

namespace velmora::host {

inline constexpr std::string_view main_window_label = "main";

// What the back end may ask of the running shell. The GTK shell, the headless shell and the
// tests' recording handle implement it; the implementations hop to their own main loop where
// they must.
class VELMORA_ANY_THREAD AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Pushes an event to the page; the payload keeps its members in the order given.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // Window "main". Each answers an error when the window does not exist or cannot tell.
    virtual bool has_main_window() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;

    // Opens a folder or URL with the system opener; errors carry the system's text.
    virtual Result<void> open(std::string_view target) = 0;
    // Shows a desktop notification; a missing notification service is not an error.
    virtual void notify(std::string_view title, std::string_view body) = 0;
    // Starts the application anew, then ends this process. Returns only when the new instance
    // could not be started.
    virtual void restart() = 0;
    // Ends the event loop; the process exits with the given code.
    virtual void exit(int code) = 0;

    // The application data directory, or "unknown path".
    virtual Result<std::filesystem::path> app_data_dir() = 0;
};

}  // namespace velmora::host
