// The include graph of src/ must follow the layers: each folder may reach only the folders
// below it, plus the few sideways edges listed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Bottom first. Folders on one line are peers: they may not include each other unless the pair
// is listed in `sideways`.
const std::vector<std::vector<std::string>> layers = {
    {"core"},
    {"host"},
    {"command"},
    {"model"},
    {"keyring"},
    {"db"},
    {"media", "memory", "responses", "codex"},
    {"llm"},
    {"modes", "learning", "platform", "app"},
    {"dispatch"},
    {"shell"},
    {"main"},
};

const std::set<std::pair<std::string, std::string>> sideways = {
    {"responses", "media"},  // the Responses API sends image attachments
    {"learning", "modes"},   // lessons are mode sessions, read and answered like games
};

// The files of core/ by floor, bottom first, each named by its stem; a test hook
// (`x_testing`, `x_hook`) stands with the file it serves. A file may include its own header, its
// hook's, or a file on a lower floor.
const std::vector<std::vector<std::string>> core_floors = {
    // Need nothing else of core.
    {"result", "handle", "text_hash", "embedded", "failure_texts", "test_seams", "thread_contract",
     "crypto", "ids", "time", "runtime"},
    {"text", "json", "process", "base64_decode", "warning"},
    {"words", "tag_sections", "strict_reader", "json_writer", "http", "child_keeper"},
    {"child_process"},
    // Winds down what the floors below run.
    {"quiesce"},
};

std::string core_unit(const fs::path& file) {
    std::string stem = file.stem().string();
    for (const std::string suffix : {"_testing", "_hook"}) {
        if (stem.ends_with(suffix)) return stem.substr(0, stem.size() - suffix.size());
    }
    return stem;
}

int core_floor_of(const std::string& unit) {
    for (std::size_t i = 0; i < core_floors.size(); ++i) {
        if (std::ranges::find(core_floors[i], unit) != core_floors[i].end()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int layer_of(const std::string& module) {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (std::ranges::find(layers[i], module) != layers[i].end()) return static_cast<int>(i);
    }
    return -1;
}

bool allowed(const std::string& from, const std::string& to) {
    if (from == to) return true;
    // The model records depend on core only, not on the ports.
    if (from == "model") return to == "core";
    return layer_of(to) < layer_of(from) || sideways.contains({from, to});
}

struct Include {
    std::string file;
    int line = 0;
    std::string from;
    std::string to;
    std::string target;
};

std::string module_of(const fs::path& relative) {
    auto first = relative.begin();
    return relative.has_parent_path() ? first->string() : relative.stem().string();
}

std::vector<Include> project_includes() {
    const fs::path src = fs::path(VELMORA_SOURCE_DIR) / "src";
    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        const fs::path relative = fs::relative(entry.path(), src);
        std::ifstream in(entry.path());
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            ++number;
            std::smatch m;
            if (!std::regex_search(text, m, quoted)) continue;
            const fs::path target = m[1].str();
            if (!target.has_parent_path()) continue;  // a generated or local file
            out.push_back({"src/" + relative.string(), number, module_of(relative),
                           target.begin()->string(), m[1].str()});
        }
    }
    return out;
}

// Each folder of src/ has its place, and each name in the layers is a folder there: a name left
// behind misstates what the back end is made of.
TEST(Layering, EveryFolderIsInTheMatrix) {
    const fs::path src = fs::path(VELMORA_SOURCE_DIR) / "src";
    std::set<std::string> modules;
    for (const auto& entry : fs::directory_iterator(src)) {
        const auto module = module_of(fs::relative(entry.path(), src));
        modules.insert(module);
        EXPECT_GE(layer_of(module), 0) << "src/" << module << " has no place in the layers";
    }
    for (const auto& layer : layers) {
        for (const auto& module : layer) {
            EXPECT_TRUE(modules.contains(module))
                << "the layers name " << module << ", which src/ does not hold";
        }
    }
}

TEST(Layering, NoIncludeRunsUpwardsOrSideways) {
    const auto includes = project_includes();
    ASSERT_FALSE(includes.empty());
    for (const auto& inc : includes) {
        EXPECT_TRUE(layer_of(inc.to) >= 0 && allowed(inc.from, inc.to))
            << inc.file << ":" << inc.line << ": " << inc.from << " may not include \""
            << inc.target << "\"";
    }
}

// Inside core/ the files keep an order of their own, so no include there runs back up.
TEST(Layering, CoreFilesKeepTheirFloors) {
    const fs::path core = fs::path(VELMORA_SOURCE_DIR) / "src" / "core";
    std::set<std::string> units;
    for (const auto& entry : fs::directory_iterator(core)) {
        const auto unit = core_unit(entry.path());
        units.insert(unit);
        EXPECT_GE(core_floor_of(unit), 0)
            << "src/core/" << entry.path().filename().string() << " has no floor in core";
    }
    for (const auto& floor : core_floors) {
        for (const auto& unit : floor) {
            EXPECT_TRUE(units.contains(unit))
                << "the core floors name " << unit << ", which src/core does not hold";
        }
    }
    for (const auto& inc : project_includes()) {
        if (inc.from != "core" || inc.to != "core") continue;
        const auto from = core_unit(inc.file);
        const auto to = core_unit(inc.target);
        EXPECT_TRUE(from == to || core_floor_of(to) < core_floor_of(from))
            << inc.file << ":" << inc.line << ": " << from << " may not include \"" << inc.target
            << "\"";
    }
}

// The ground floor serves any product: the hosted services' addresses and the build's service
// settings belong to the ports above it.
TEST(Layering, CoreNamesNoHostedService) {
    const fs::path core = fs::path(VELMORA_SOURCE_DIR) / "src" / "core";
    const std::vector<std::string> product_marks = {"https://", "VELMORA_SUPABASE_URL",
                                                    "VELMORA_PLATFORM_API_URL"};
    for (const auto& entry : fs::recursive_directory_iterator(core)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            ++number;
            for (const auto& mark : product_marks) {
                EXPECT_EQ(text.find(mark), std::string::npos)
                    << "src/core/" << fs::relative(entry.path(), core).string() << ":" << number
                    << " names " << mark;
            }
        }
    }
}

TEST(Layering, NoModuleCycle) {
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& inc : project_includes()) {
        if (inc.from != inc.to) edges[inc.from].insert(inc.to);
    }
    // Depth-first search with colours; a grey node reached again closes a cycle.
    std::map<std::string, int> colour;
    std::vector<std::string> path;
    std::string cycle;
    auto visit = [&](auto&& self, const std::string& node) -> void {
        colour[node] = 1;
        path.push_back(node);
        for (const auto& next : edges[node]) {
            if (!cycle.empty()) return;
            if (colour[next] == 1) {
                auto start = std::ranges::find(path, next);
                for (auto it = start; it != path.end(); ++it) cycle += *it + " -> ";
                cycle += next;
                return;
            }
            if (colour[next] == 0) self(self, next);
        }
        path.pop_back();
        colour[node] = 2;
    };
    for (const auto& [node, targets] : edges) {
        if (colour[node] == 0 && cycle.empty()) visit(visit, node);
    }
    EXPECT_TRUE(cycle.empty()) << "module cycle: " << cycle;
}

}  // namespace
}  // namespace velmora
