/*
 * Gathers hints about the GL in use from the environment, the device files and the X server, and
 * sets WebKit's CPU rendering variable when they point to software.
 */
#include "shell/gtk/rasteriser.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/software_gl.hpp"

namespace velmora::shell::gtk {

namespace {

constexpr const char* cpu_rendering_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// A node the user cannot both read and write does not count. If the directory cannot be opened,
// the loop has no entries and the answer is false.
bool has_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Only an X11 server offering neither DRI3 nor DRI2 gives false; without a display, or on another
// backend, the answer is true.
bool display_renders_directly() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return true;
    Display* x = gdk_x11_display_get_xdisplay(display);
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(x, "DRI3", &opcode, &event, &error) ||
           XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

}  // namespace

void choose_webkit_rasteriser() {
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    const GlFacts facts{.always_software = forced ? forced : "",
                        .render_node = has_render_node(),
                        .direct_rendering = display_renders_directly()};
    // Any value already set, even "0", ends the choice here.
    if (!gl_is_software(facts) || g_getenv(cpu_rendering_variable)) return;
    g_setenv(cpu_rendering_variable, "1", FALSE);
    std::fprintf(stderr, "[startup] software GL: the page is rasterised on the CPU\n");
}

}  // namespace velmora::shell::gtk
