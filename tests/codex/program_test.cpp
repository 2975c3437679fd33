/*
 * Runs three things against real temporary folders: the search for the codex binary, the choice of
 * the companion's name, and the making of a private work folder with its AGENTS.md. The search
 * test adds one candidate at a time from the weakest place upwards, so each check shows the new
 * one winning over those already there. The folder tests compare what is on disk, modes and links
 * included, with what the calls return.
 */
#include "codex/program.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fake_codex.hpp"

namespace velmora::codex {
namespace {

TEST(CodexProgram, FindsTheProgramInItsOrder) {
    testing::TempDir dir;
    const auto resources = dir / "res";
    const auto bin = dir / "bin";
    std::filesystem::create_directories(resources);
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "codex") << "#!/bin/sh\n";
    std::filesystem::permissions(bin / "codex", std::filesystem::perms::owner_all);
    // This splits into two empty entries, "relative" and bin, so the search has to pass over three
    // entries before it reaches the program.
    const std::string path = "::relative:" + bin.string();

    {
        testing::ScopedEnv chosen("CODEX_BIN", dir.path().c_str());  // a folder counts: it exists
        EXPECT_EQ(find_codex_binary(resources, path), dir.path());
    }
    // A CODEX_BIN that names nothing is passed over and the search goes on; it is not an error.
    testing::ScopedEnv missing("CODEX_BIN", "/nonexistent/codex");
    EXPECT_EQ(find_codex_binary(resources, path), bin / "codex");
    // Empty and without an execute bit, yet it beats the executable one on PATH: in the resources
    // folder it is enough to exist.
    std::ofstream(resources / "codex") << "";
    EXPECT_EQ(find_codex_binary(resources, path), resources / "codex");
    std::ofstream(resources / "codex-x86_64-unknown-linux-gnu") << "";
    EXPECT_EQ(find_codex_binary(resources, path), resources / "codex-x86_64-unknown-linux-gnu");
    // Empty and relative PATH entries name the current folder: never searched.
    testing::ScopedEnv none_left("CODEX_BIN", nullptr);
    // The current folder now holds a codex, so a search that took an empty entry for it would
    // return a path here.
    std::filesystem::current_path(bin);
    EXPECT_EQ(find_codex_binary(std::nullopt, "::relative:bin"), std::nullopt);
    // The current folder belongs to the whole process and would otherwise carry over into later
    // tests.
    std::filesystem::current_path("/");
}

TEST(CodexProgram, TakesTheCompanionsNameFromThePrompt) {
    // The first "name is" decides: with nothing before its full stop the default is used, even if
    // a later line has a name. A full stop or another "name is" ends the name, and blanks around
    // it are trimmed.
    const std::pair<std::string, std::string> cases[] = {
        {"Intro\nYour name is Zudiz.\nMore", "Zudiz"},      {"My name is Dr. Who.", "Dr"},
        {"Your name is .\nYour name is Zudiz.", "Corvane"}, {"name is Ada name is Bob", "Ada"},
        {"Your name is  Mira Lee  ", "Mira Lee"},           {"No name here", "Corvane"},
    };
    for (const auto& [prompt, name] : cases) EXPECT_EQ(companion_name_of(prompt), name) << prompt;
}

TEST(CodexProgram, WritesAgentsFileInAPrivateFolder) {
    testing::FakeCodex codex;
    auto dir = codex_prepare_workdir("Your name is Zudiz.");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, codex.runtime_dir() / "velmora-companion");
    // lstat does not follow links, so the mode is that of the entry itself.
    struct stat info {};
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ifstream in(*dir / "AGENTS.md");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), agents_file_text("Zudiz"));
    EXPECT_NE(text.str().find("Your name is Zudiz. You are not Codex."), std::string::npos);
    EXPECT_TRUE(text.str().ends_with("not from files.\n"));
    EXPECT_NE(text.str().find("identity prompt \u2014 never"), std::string::npos);
}

TEST(CodexProgram, RefusesAFolderOrFileThatIsALink) {
    testing::FakeCodex codex;
    testing::TempDir elsewhere;
    std::filesystem::create_symlink(elsewhere.path(), codex.runtime_dir() / "velmora-companion");
    EXPECT_FALSE(codex_prepare_workdir("x").has_value());
    std::filesystem::remove(codex.runtime_dir() / "velmora-companion");

    // With the link gone the call succeeds, leaving a real folder and file for the next step to
    // tamper with.
    ASSERT_TRUE(codex_prepare_workdir("x").has_value());
    const auto agents = codex.runtime_dir() / "velmora-companion" / "AGENTS.md";
    std::filesystem::remove(agents);
    // The target does not exist, so an open that followed the link would create it, which the last
    // check would notice.
    std::filesystem::create_symlink(elsewhere / "target", agents);
    EXPECT_FALSE(codex_prepare_workdir("x").has_value());
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "target"));
}

}  // namespace
}  // namespace velmora::codex
