#include "shell/gtk/gtk_shell.hpp"

// The one symbol the executable looks up in the module; C linkage keeps its name plain.
extern "C" __attribute__((visibility("default"))) int velmora_gtk_shell_main(
    const velmora::shell::gtk::GtkShellOptions& options) {
    return velmora::shell::gtk::run_gtk_shell(options);
}
