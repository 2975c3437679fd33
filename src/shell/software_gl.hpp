#pragma once

// Whether the display's GL renderer is a software one. WebKit rasterises a page through GL when it
// can; over a software renderer that costs more CPU and memory than its own CPU rasteriser.

#include <string_view>

namespace velmora::shell {

// The renderer names (GL_RENDERER) of the software GL implementations in use: Mesa's llvmpipe,
// softpipe and swrast, and SwiftShader.
bool is_software_gl_renderer(std::string_view renderer);

}  // namespace velmora::shell
