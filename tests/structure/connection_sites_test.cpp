// Where a database connection may be opened: in a command handler, which hands it down in the
// call's scope, or at the start of a background task, which opens its own once. The engines
// below the handlers (chat, mode replies, lessons) work on the connection they are given.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Files that are neither command slices nor named like them, each with its reason.
const std::map<std::string, std::string> other_openers = {
    {"src/db/connection.cpp", "defines it"},
    {"src/db/database.cpp", "start-up: migrations"},
    {"src/db/settings_store.cpp", "the save_settings command"},
    {"src/app/orphan_images.cpp", "start-up housekeeping task"},
    {"src/llm/title.cpp", "the title task of a first turn"},
    {"src/memory/writing.cpp", "the memory task and the record_session_memory command"},
    {"src/learning/course_opening.cpp", "the opening every learning command shares"},
};

// The engines: they take the caller's scope and never reach the managed state themselves.
const std::set<std::string> engines = {
    "src/llm/chat_core.hpp",       "src/llm/chat_core.cpp",       "src/llm/routes.hpp",
    "src/llm/routes.cpp",          "src/llm/compaction.hpp",      "src/llm/compaction.cpp",
    "src/modes/mode_provider.hpp", "src/modes/mode_provider.cpp", "src/modes/games/turn_engine.cpp",
    "src/memory/embeddings.cpp",
};

bool is_command_file(const fs::path& path) {
    const std::string name = path.filename().string();
    return name == "commands.cpp" || name.ends_with("_commands.cpp");
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> sources() {
    const fs::path root = fs::path(VELMORA_SOURCE_DIR);
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        out[fs::relative(entry.path(), root).string()] = read_all(entry.path());
    }
    return out;
}

TEST(ConnectionSites, OnlyCommandsAndTaskStartsOpenConnections) {
    const std::regex call(R"(\bopen_connection\s*\()");
    const auto files = sources();
    ASSERT_FALSE(files.empty());
    std::set<std::string> seen;
    for (const auto& [file, text] : files) {
        if (!std::regex_search(text, call)) continue;
        seen.insert(file);
        if (is_command_file(file) || other_openers.contains(file)) continue;
        if (file == "src/db/connection.hpp") continue;  // the declaration
        ADD_FAILURE() << file
                      << " opens a connection: take the caller's scope, or list it here "
                         "as a command or the start of a background task";
    }
    // A listed file that no longer opens one leaves a hole in the list.
    for (const auto& [file, reason] : other_openers) {
        EXPECT_TRUE(seen.contains(file)) << file << " (" << reason << ") opens none any more";
    }
}

TEST(ConnectionSites, EnginesNeverReachTheManagedState) {
    const auto files = sources();
    for (const auto& file : engines) {
        const auto it = files.find(file);
        ASSERT_NE(it, files.end()) << file;
        EXPECT_EQ(it->second.find("AppState"), std::string::npos) << file;
        EXPECT_EQ(it->second.find("host/app_state.hpp"), std::string::npos) << file;
    }
}

}  // namespace
}  // namespace velmora
