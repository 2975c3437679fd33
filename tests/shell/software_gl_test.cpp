#include "shell/software_gl.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(SoftwareGlRenderer, KnowsTheSoftwareRenderersByTheirNames) {
    struct Case {
        const char* renderer;
        bool software;
    };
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

}  // namespace
}  // namespace velmora::shell
