#include "shell/software_gl.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velmora::shell {

bool is_software_gl_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 5> names = {
        "llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader"};
    return std::ranges::any_of(names,
                               [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace velmora::shell
