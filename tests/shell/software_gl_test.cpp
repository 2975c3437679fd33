/*
 * Checks two ways to tell software rendering: from the renderer name, and from facts about the
 * environment that are weighed together.
 */
#include "shell/software_gl.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(SoftwareGlRenderer, KnowsTheSoftwareRenderersByTheirNames) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // The letters LLVM alone prove nothing: the Radeon row names LLVM 15.0.6 and is hardware,
    // while llvmpipe is not. Mesa stands in names of both kinds too. Case does not matter, as the
    // LLVMPIPE row shows.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 Software Rasterizer", true},
        {"swrast", true},
        {"Google SwiftShader", true},
        {"LLVMPIPE (LLVM 19.1.7, 128 bits)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Mesa Intel UHD Graphics)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
    }
}

// Told without loading a GL driver: no render node or a display without direct rendering leaves
// only software GL, and Mesa's variable forces it whatever the hardware.
TEST(SoftwareGlRenderer, IsToldFromTheDisplayAndTheRenderNodes) {
    struct Case {
        const char* what;
        // In this order: the value of Mesa's variable, whether there is a render node, whether the
        // display renders directly.
        GlFacts facts;
        bool software;
    };
    // One missing capability is enough for software. The variable counts by its value and not by
    // being set: 1, TRUE and yes force software, while with 0 or false a capable machine still
    // counts as hardware.
    const Case cases[] = {
        {"a GPU's render node on a direct-rendering display", {"", true, true}, false},
        {"no render node (a machine or VM without a GPU driver)", {"", false, true}, true},
        {"an X server without DRI (Xvfb, VNC) on a machine with a GPU", {"", true, false}, true},
        {"neither", {"", false, false}, true},
        {"forced to software", {"1", true, true}, true},
        {"forced, spelt as a word", {"TRUE", true, true}, true},
        {"forced, yes", {"yes", true, true}, true},
        {"the variable set off", {"0", true, true}, false},
        {"the variable set to false", {"false", true, true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(gl_is_software(c.facts), c.software) << c.what;
}

}  // namespace
}  // namespace velmora::shell
