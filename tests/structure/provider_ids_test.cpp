// A provider is decided by its row of the provider table (model/providers.hpp), never by comparing
// its id as a text: this fails on any comparison with a provider id outside the table, in a
// source of the back end.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/providers.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string id_alternatives() {
    std::set<std::string> ids;
    for (const auto& row : model::provider_table()) ids.emplace(row.id);
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '|';
        out += id;
    }
    return out;
}

// `x == "openai"`, `"openai" != x`, and a loop over a braced list of ids.
std::regex comparison() {
    const std::string quoted = "\"(?:" + id_alternatives() + ")\"";
    return std::regex("[!=]=\\s*" + quoted + "|" + quoted + "\\s*[!=]=|:\\s*\\{\\s*" + quoted);
}

std::vector<std::string> comparisons_in(const std::string& text) {
    static const std::regex pattern = comparison();
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, pattern)) found.push_back(line);
    }
    return found;
}

TEST(ProviderIds, TheReaderFindsEachFormOfComparison) {
    EXPECT_EQ(comparisons_in("if (s.provider == \"openai\") {}\n"
                             "bool b = \"anthropic\" != p;\n"
                             "for (const char* id : {\"ollama\", \"custom\"}) {}\n")
                  .size(),
              3u);
    EXPECT_TRUE(comparisons_in("std::string provider = \"openai\";\n"
                               "if (row == &model::openai_speech_row()) {}\n"
                               "if (kind == \"openai_responses_x\") {}\n")
                    .empty());
}

TEST(ProviderIds, NoSourceComparesAProviderIdOutsideTheTable) {
    const fs::path root = fs::path(VELMORA_SOURCE_DIR);
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        const std::string file = fs::relative(entry.path(), root).string();
        if (file == "src/model/providers.cpp") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        for (const auto& line : comparisons_in(text.str())) found.push_back(file + ": " + line);
    }
    EXPECT_TRUE(found.empty()) << [&] {
        std::string all;
        for (const auto& f : found) all += f + "\n";
        return all;
    }();
}

}  // namespace
}  // namespace velmora
