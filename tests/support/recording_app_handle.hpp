/*
 * Stands in for the application shell in tests, answering state queries from public fields and
 * keeping a log of requested actions. Actions go under one mutex into separate lists for events,
 * notifications, opened targets and window operations, so calls may come from several threads. The
 * accessors hand back copies, which a test can inspect while more calls arrive. Logged actions
 * don't alter the fields: after hide(), is_visible() still answers what the test set.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"

namespace velmora::testing {

// An AppHandle that records what the back end asked of the shell.
class RecordingAppHandle : public host::AppHandle {
  public:
    struct Notification {
        std::string title;
        std::string body;
    };
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
    };

    // These answers are read without the mutex, so set them before another thread starts using the
    // handle.
    bool window_exists = true;
    Result<bool> focused = false;
    Result<bool> visible = true;
    Result<bool> minimized = false;
    Result<std::filesystem::path> data_dir = std::filesystem::path("/tmp/velmora-test-data");
    Result<void> open_result = {};

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload});
    }
    bool has_main_window() override { return window_exists; }
    Result<bool> is_visible() override { return visible; }
    Result<bool> is_minimized() override { return minimized; }
    Result<bool> is_focused() override { return focused; }
    Result<void> unminimize() override { return record("unminimize"); }
    Result<void> show() override { return record("show"); }
    Result<void> hide() override { return record("hide"); }
    Result<void> set_focus() override { return record("focus"); }
    Result<void> open(std::string_view target) override {
        std::lock_guard lock(m_mutex);
        // The target is noted even when open_result holds an error, so a test can check a failed
        // attempt too.
        m_opened.emplace_back(target);
        return open_result;
    }
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(m_mutex);
        m_notifications.push_back({std::string(title), std::string(body)});
    }
    void restart() override { record("restart"); }
    // Shares the list with the window calls, which keeps their relative order: hide() and then
    // exit(3) leave "hide", "exit 3".
    void exit(int code) override { record("exit " + std::to_string(code)); }
    Result<std::filesystem::path> app_data_dir() override { return data_dir; }

    std::vector<Event> events() const { return locked(m_events); }
    std::vector<Notification> notifications() const { return locked(m_notifications); }
    std::vector<std::string> opened() const { return locked(m_opened); }
    std::vector<std::string> window_ops() const { return locked(m_window_ops); }

  private:
    Result<void> record(std::string op) {
        std::lock_guard lock(m_mutex);
        m_window_ops.push_back(std::move(op));
        return {};
    }
    template <class T>
    T locked(const T& value) const {
        // The returned copy is made before the lock is released, so no push_back can move the
        // elements meanwhile.
        std::lock_guard lock(m_mutex);
        return value;
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<Notification> m_notifications;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_window_ops;
};

}  // namespace velmora::testing
