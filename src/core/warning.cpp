#include "core/warning.hpp"

#include <cstdio>
#include <string>

namespace velmora::core {

void warn(std::string_view what, std::string_view detail) {
    std::string line = "WARNING: ";
    line += what;
    line += ": ";
    line += detail;
    line += '\n';
    // One write, so lines from parallel tasks do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora::core
