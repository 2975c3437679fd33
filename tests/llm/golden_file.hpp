#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velmora::testing {

// A golden text under tests/llm/golden, read byte for byte.
inline std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/llm/golden/" + name,
                     std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace velmora::testing
