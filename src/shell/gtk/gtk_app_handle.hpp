/*
 * Gives code outside the shell its hold on the window and the tray, as two host interfaces over
 * one borrowed ShellState, which run_gtk_shell creates and never frees.
 */
#pragma once

// The GTK shell's AppHandle.

#include "core/thread_contract.hpp"
#include "host/app_handle.hpp"
#include "shell/gtk/shell_state.hpp"

namespace velmora::shell::gtk {

// AppHandle over the window "main": window work runs on the main thread, and a worker waits
// for its answer.
class VELMORA_ANY_THREAD GtkAppHandle final : public host::AppHandle {
  public:
    explicit GtkAppHandle(ShellState& shell) : m_shell(shell) {}

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

    bool has_main_window() override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<bool> is_focused() override;
    Result<void> unminimize() override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;

    Result<void> open(std::string_view target) override;
    void notify(std::string_view title, std::string_view body) override;
    void restart() override;
    void exit(int code) override;

    Result<std::filesystem::path> app_data_dir() override;

  private:
    template <class R>
    R on_window(std::move_only_function<R(GtkWindow*)> fn);

    ShellState& m_shell;
};

// Both create_tray and listen_main_window run their work through the state's queue, so a worker
// calling them blocks until the main loop has answered, while a call on the main thread runs at
// once.
class GtkTrayHost final : public host::TrayHost {
  public:
    explicit GtkTrayHost(ShellState& shell) : m_shell(shell) {}

    // Read directly, without the queue: run_gtk_shell sets the icon before it calls the setup
    // hook. create_tray fails while it is null.
    bool has_default_window_icon() override { return m_shell.icon != nullptr; }
    Result<void> create_tray(host::TrayDescription tray) override;
    void listen_main_window(host::WindowListener listener) override;

  private:
    ShellState& m_shell;
};

}  // namespace velmora::shell::gtk
