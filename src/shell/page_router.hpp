#pragma once

// The shell's own calls of the page ("plugin:<group>|<command>"), after the access rules have
// admitted them: events, resources, the file dialog, the URL opener, the updater with its
// progress channel, the restart into an installed update, and the few queries the window answers
// itself. Main thread only (`core::MainThread`); the window's native work goes through
// `WindowFacilities`, so the routing is tested without a window. The updater's network work runs on
// the runtime.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/thread_contract.hpp"
#include "host/call.hpp"
#include "host/context.hpp"
#include "platform/updater.hpp"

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
    // Calls the page's callback `callback` with a value given as its JSON text.
    virtual void call_back(std::uint64_t callback, const std::string& json_text) = 0;
    // Runs scripts in the page showing now, from any thread, in the order given; once another
    // page has loaded they are dropped.
    virtual std::function<void(const std::string& script)> page_script_sink() = 0;
    // Starts the (updated) program again and ends this one.
    virtual void restart_app() = 0;
    // Does what closing the window does.
    virtual void close_window() = 0;
};

class PageRouter {
  public:
    // Without a runtime the updater's work runs at once, on the caller's thread. Without an
    // updater, one for this process is made from the context.
    PageRouter(WindowFacilities& window, host::AppContext app, core::Runtime* runtime = nullptr,
               std::shared_ptr<platform::Updater> updater = nullptr);

    // Answers an admitted "plugin:" call exactly once.
    void route(core::MainThread, std::string_view key, const nlohmann::json& args,
               host::Resolver resolve);

    // Calls each listener of `event` for the target `label` (empty: every listener).
    void deliver_event(core::MainThread, std::string_view event, std::string_view label,
                       const nlohmann::ordered_json& payload);

    HandedPaths& handed_paths() { return m_handed; }
    EventRegistry& events() { return m_events; }

  private:
    Result<nlohmann::json> answer(core::MainThread on_main, std::string_view key,
                                  const nlohmann::json& args);
    void check_for_update(host::Resolver resolve);
    void download_and_install(const nlohmann::json& args, host::Resolver resolve);
    void in_background(core::Runtime::Task task);

    WindowFacilities& m_window;
    host::AppContext m_app;
    core::Runtime* m_runtime;
    std::shared_ptr<platform::Updater> m_updater;
    HandedPaths m_handed;
    EventRegistry m_events;
};

}  // namespace velmora::shell
