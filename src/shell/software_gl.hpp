#pragma once

// Whether the display's GL is a software one. WebKit rasterises and composites a page through GL
// when it can; over a software renderer that costs more CPU and memory than drawing on the CPU.

#include <string_view>

namespace velmora::shell {

// The renderer names (GL_RENDERER) of the software GL implementations in use: Mesa's llvmpipe,
// softpipe and swrast, and SwiftShader.
bool is_software_gl_renderer(std::string_view renderer);

// What can be learnt about the GL a window would get without loading a GL driver.
struct GlFacts {
    // LIBGL_ALWAYS_SOFTWARE as set, empty when unset.
    std::string_view always_software;
    // A DRM render node the process may open: without one Mesa has no hardware driver to load.
    bool render_node = false;
    // The display offers direct rendering (an X server's DRI3 or DRI2; a Wayland compositor
    // always does): a server without it (Xvfb, a VNC server) only gets software GL.
    bool direct_rendering = true;
};

bool gl_is_software(const GlFacts& facts);

}  // namespace velmora::shell
