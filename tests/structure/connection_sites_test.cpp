// Where a database connection may be opened: in a command handler, which hands it down in the
// call's scope, or at the start of a background task, which opens its own once. The right to open
// one is a `db::Opener`, which only the dispatcher, the setup hook and the tests' seam can make,
// so the compiler holds the rule (the assertions below); these checks guard the ways around it.
// The engines below the handlers (chat, mode replies, lessons) work on the connection they are
// given.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "db/call_scope.hpp"
#include "db/opener.hpp"
#include "host/app_state.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The engines: they take the caller's scope and never reach the managed state themselves.
const std::set<std::string> engines = {
    "src/llm/chat_core.hpp",       "src/llm/chat_core.cpp",       "src/llm/routes.hpp",
    "src/llm/routes.cpp",          "src/llm/compaction.hpp",      "src/llm/compaction.cpp",
    "src/modes/mode_provider.hpp", "src/modes/mode_provider.cpp", "src/modes/games/turn_engine.cpp",
    "src/memory/embeddings.cpp",
};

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

// Nothing a layer below the handlers holds turns into an opener.
static_assert(!std::is_default_constructible_v<db::Opener>);
static_assert(!std::is_constructible_v<db::Opener, std::filesystem::path>);
static_assert(!std::is_constructible_v<db::Opener, const std::filesystem::path&>);
static_assert(!std::is_constructible_v<db::Opener, std::string>);
static_assert(!std::is_constructible_v<db::Opener, const char*>);
static_assert(!std::is_constructible_v<db::Opener, const host::AppState&>);
static_assert(!std::is_constructible_v<db::Opener, const db::CallScope&>);
static_assert(!std::is_constructible_v<db::Opener, db::Connection&>);

TEST(ConnectionSites, OnlyTheOpenerMakesAHandle) {
    // A handle made straight from SQLite would need no opener at all.
    const std::regex open_call(R"(\bsqlite3_open(_v2|16)?\s*\()");
    // The test seam makes an opener from a bare path: tests alone may reach it, by its header or
    // by declaring it anew.
    const std::regex seam(R"(db/opener_testing\.hpp|\bopener_at\b)");
    const std::set<std::string> seam_home = {"src/db/opener.hpp", "src/db/opener.cpp",
                                             "src/db/opener_testing.hpp", "src/db/opener_testing.cpp"};
    const auto files = sources();
    ASSERT_FALSE(files.empty());
    std::set<std::string> handle_makers;
    for (const auto& [file, text] : files) {
        if (std::regex_search(text, open_call)) handle_makers.insert(file);
        if (!seam_home.contains(file)) {
            EXPECT_FALSE(std::regex_search(text, seam))
                << file << " reaches the opener's test seam: take an opener instead";
        }
    }
    // connection.cpp defines the opener's open() and the idle connection beside it.
    EXPECT_EQ(handle_makers, (std::set<std::string>{"src/db/connection.cpp"}))
        << "a handle is opened outside the opener";
}

TEST(ConnectionSites, OnlyTheSetupHookRunsTheMigrations) {
    // The migrations open a connection of their own, from the data folder alone.
    const std::regex call(R"(\bopen_database\s*\()");
    const std::set<std::string> allowed = {"src/db/database.hpp", "src/db/database.cpp",
                                           "src/db/opener.hpp", "src/app/setup.cpp"};
    for (const auto& [file, text] : sources()) {
        if (allowed.contains(file)) continue;
        EXPECT_FALSE(std::regex_search(text, call)) << file << " runs the migrations";
    }
}

TEST(ConnectionSites, EnginesNeverReachTheManagedState) {
    const auto files = sources();
    for (const auto& file : engines) {
        const auto it = files.find(file);
        ASSERT_NE(it, files.end()) << file;
        EXPECT_EQ(it->second.find("AppState"), std::string::npos) << file;
        EXPECT_EQ(it->second.find("host/app_state.hpp"), std::string::npos) << file;
        // Nor are they handed the right to open a connection.
        EXPECT_EQ(it->second.find("Opener"), std::string::npos) << file;
    }
}

}  // namespace
}  // namespace velmora
