#pragma once

#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell {

// Loads the window shell's module from the executable's folder and runs it. A module that is
// missing or unreadable prints "error while running Velmora: cannot load the window shell: ..."
// to stderr and answers 1.
int run_window_shell(const gtk::GtkShellOptions& options);

}  // namespace velmora::shell
