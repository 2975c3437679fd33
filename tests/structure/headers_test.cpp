// Every header of src/ says what it is for before anything else.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(Headers, EachOpensWithWhatItIsFor) {
    const fs::path src = fs::path(VELMORA_SOURCE_DIR) / "src";
    int headers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (entry.path().extension() != ".hpp") continue;
        ++headers;
        std::ifstream in(entry.path());
        std::string line;
        std::string first;
        while (std::getline(in, line)) {
            if (line.empty() || line == "#pragma once") continue;
            first = line;
            break;
        }
        EXPECT_TRUE(first.starts_with("// "))
            << fs::relative(entry.path(), src).string()
            << " opens with no line saying what it is for: " << first;
    }
    // Without this, a folder with no headers would pass unchecked.
    EXPECT_GT(headers, 0);
}

}  // namespace
}  // namespace velmora
