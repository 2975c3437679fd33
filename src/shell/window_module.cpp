#include "shell/window_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "core/process.hpp"

namespace velmora::shell {

namespace {

int cannot_load(const char* why) {
    std::fprintf(stderr, "error while running Velmora: cannot load the window shell: %s\n",
                 why ? why : "unknown error");
    return 1;
}

}  // namespace

int run_window_shell(const gtk::GtkShellOptions& options) {
    // Next to the real executable, however the program was started.
    const std::string path =
        (core::current_executable().parent_path() / gtk::gtk_shell_module_name).string();
    // Never closed: runtime tasks may still call into the shell as the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return cannot_load(::dlerror());
    auto entry = reinterpret_cast<gtk::GtkShellEntry>(::dlsym(module, gtk::gtk_shell_entry_name));
    if (entry == nullptr) return cannot_load(::dlerror());
    return entry(options);
}

}  // namespace velmora::shell
