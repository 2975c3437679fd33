#include "llm/warning.hpp"

#include <cstdio>
#include <string>

namespace velmora::llm {

void warn_failure(std::string_view what, std::string_view error) {
    std::string line = "WARNING: failed to ";
    line += what;
    line += ": ";
    line += error;
    line += '\n';
    // One write, so lines from parallel tasks do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora::llm
