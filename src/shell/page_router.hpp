#pragma once

// The shell's own calls of the page ("plugin:<group>|<command>"), after the access rules have
// admitted them: events, resources, the file dialog, the URL opener, the updater and the few
// queries the window answers itself. Main thread only; the window's native work goes through
// `WindowFacilities`, so the routing is tested without a window.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "host/call.hpp"
#include "host/context.hpp"

namespace velmora::shell {

// Paths the shell handed to the page in this run (dialog results, drops). Only these come back
// as file paths of application commands.
class HandedPaths {
  public:
    void add(std::string path) { m_paths.insert(std::move(path)); }
    bool contains(std::string_view path) const { return m_paths.contains(path); }

  private:
    std::set<std::string, std::less<>> m_paths;
};

// Refuses an application command whose file path the shell never handed to the page.
Result<void> check_file_paths(std::string_view command, const nlohmann::json& args,
                              const HandedPaths& handed);

// Listeners registered through "plugin:event|listen". An empty label listens to every target.
class EventRegistry {
  public:
    struct Listener {
        std::uint64_t id = 0;
        std::uint64_t handler = 0;  // the page's callback id
        std::string label;
    };

    std::uint64_t listen(const std::string& event, std::string label, std::uint64_t handler);
    void unlisten(std::string_view event, std::uint64_t id);
    // Those that receive an event sent to `label`; an empty label reaches every listener.
    std::vector<Listener> receivers(std::string_view event, std::string_view label) const;

  private:
    std::map<std::string, std::vector<Listener>, std::less<>> m_listeners;
    std::uint64_t m_next_id = 1;
};

// What only the window can do.
class WindowFacilities {
  public:
    virtual ~WindowFacilities() = default;
    // Shows the native "open" dialog; answers null, one path or a list of paths.
    virtual void open_dialog(const nlohmann::json& options, host::Resolver resolve) = 0;
    // Opens an address in the system's handler.
    virtual Result<void> open_url(std::string_view url) = 0;
    // Runs a script in the page.
    virtual void run_script(const std::string& script) = 0;
};

class PageRouter {
  public:
    PageRouter(WindowFacilities& window, host::AppContext app)
        : m_window(window), m_app(std::move(app)) {}

    // Answers an admitted "plugin:" call exactly once.
    void route(std::string_view key, const nlohmann::json& args, host::Resolver resolve);

    // Calls each listener of `event` for the target `label` (empty: every listener).
    void deliver_event(std::string_view event, std::string_view label,
                       const nlohmann::ordered_json& payload);

    HandedPaths& handed_paths() { return m_handed; }
    EventRegistry& events() { return m_events; }

  private:
    Result<nlohmann::json> answer(std::string_view key, const nlohmann::json& args);

    WindowFacilities& m_window;
    host::AppContext m_app;
    HandedPaths m_handed;
    EventRegistry m_events;
};

inline constexpr std::string_view updater_unavailable_message =
    "Updates are not available in this build.";

}  // namespace velmora::shell
