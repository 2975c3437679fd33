#pragma once

// The tray and window events a shell offers the back end.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/thread_contract.hpp"
#include "host/app_handle.hpp"

namespace velmora::host {

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

// A pointer event on the tray icon, in the shape the handlers reason about.
struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class ButtonState { up, down };

    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState state = ButtonState::up;
};

// An event of the window "main". A listener may keep a close request from closing the window.
class WindowEvent {
  public:
    enum class Kind { close_requested, other };

    explicit WindowEvent(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

  private:
    Kind m_kind;
    bool m_close_prevented = false;
};

struct TrayDescription {
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(AppHandle&, std::string_view item_id)> on_menu_event;
    std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
};

// Runs on the main thread, where the window's events are delivered.
using WindowListener = std::function<void(core::MainThread, WindowEvent&)>;

// What a shell offers the setup hook for the tray and the window's events. The GTK shell builds
// an indicator; the headless shell has no icon, so no tray.
class TrayHost {
  public:
    virtual ~TrayHost() = default;

    virtual bool has_default_window_icon() = 0;
    // Creates the tray icon (a copy of the default window icon) and keeps it for the whole run.
    virtual Result<void> create_tray(TrayDescription tray) = 0;
    // Adds a listener of the window "main", called for each event.
    virtual void listen_main_window(WindowListener listener) = 0;
};

}  // namespace velmora::host
