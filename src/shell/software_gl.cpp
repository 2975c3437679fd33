/*
 * Decides from a renderer name, or from facts gathered beforehand, whether GL would run on the
 * CPU; both tests compare text in lower case.
 */
#include "shell/software_gl.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velmora::shell {

namespace {

std::string lowered(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char is needed because `tolower` is undefined for negative values.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
    const std::string lower = lowered(renderer);
    static constexpr std::array<std::string_view, 5> names = {
        "llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader"};
    // A name may stand anywhere in the text, as in "llvmpipe (LLVM)".
    return std::ranges::any_of(
        names, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool gl_is_software(const GlFacts& facts) {
    // Mesa reads the variable as a boolean.
    static constexpr std::array<std::string_view, 4> yes = {"1", "true", "yes", "y"};
    const std::string forced = lowered(facts.always_software);
    // Here the whole value must match: "TRUE" counts, "true " with a space does not.
    if (std::ranges::find(yes, forced) != yes.end()) return true;
    return !facts.render_node || !facts.direct_rendering;
}

}  // namespace velmora::shell
