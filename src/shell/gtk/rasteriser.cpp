#include "shell/gtk/rasteriser.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "core/handle.hpp"
#include "shell/software_gl.hpp"

namespace velmora::shell::gtk {

namespace {

constexpr const char* cpu_rendering_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// The renderer of the GL context GDK would give a window, or empty when it gives none.
std::string display_gl_renderer() {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return {};
    GError* error = nullptr;
    core::GObjectPtr<GdkGLContext> context(gdk_window_create_gl_context(root, &error));
    if (!context || !gdk_gl_context_realize(context.get(), &error)) {
        g_clear_error(&error);
        return {};
    }
    gdk_gl_context_make_current(context.get());
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    gdk_gl_context_clear_current();
    return renderer;
}

}  // namespace

void choose_webkit_rasteriser() {
    if (g_getenv(cpu_rendering_variable)) return;
    const std::string renderer = display_gl_renderer();
    if (!is_software_gl_renderer(renderer)) return;
    g_setenv(cpu_rendering_variable, "1", FALSE);
    std::fprintf(stderr, "[startup] software GL (%s): the page is rasterised on the CPU\n",
                 renderer.c_str());
}

}  // namespace velmora::shell::gtk
