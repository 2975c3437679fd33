#pragma once

// A per-user install in a temporary home folder, a scripted release feed and a signing key made
// by `minisign`, shared by the updater's tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.hpp"
#include "support/fake_release_service.hpp"
#include "support/temp_dir.hpp"
#include "updater_signing.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The installed program's version in these tests: a fixture, not this build's (the feed's
// releases are older or newer than it).
inline const std::string installed_version = "0.0.7";

// A per-user install of the old program in a temporary home folder, with a feed that the
// tests script.
class UpdaterFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = MinisignTool::program();
        if (!found) GTEST_SKIP() << "minisign is not installed (scripts/install-deps.sh)";
        tool.emplace(*found);
        write_file(program, old_program);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        config.endpoint = feed.endpoint();
        config.loopback_feed = true;
        config.public_key = tool->public_key();
        config.current_version = installed_version;
        config.program = program;
        config.per_user_install = platform::is_per_user_install(program, {home.path(), {}});
        ASSERT_TRUE(config.per_user_install);
    }

    // The folder holds the program alone: no staged copy is left behind.
    std::vector<std::string> install_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(program.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The release, its file at `url` (the service's package address when empty).
    void offer(const std::string& package, const std::string& version = "0.2.0",
               const std::string& url = {}) {
        feed.offer(
            installed_version,
            feed.release_document(version, tool->sign(package, "timestamp:1\tversion:" + version),
                                  "Fixes and polish", "2026-12-01T08:00:00Z", url));
    }

    TempDir home;
    const fs::path program = home / ".local/lib/velmora/velmora";
    const std::string old_program = "#!/bin/sh\necho old\n";
    const std::string new_program = "#!/bin/sh\necho new\n" + std::string(300000, '#');
    std::optional<MinisignTool> tool;
    FakeReleaseService feed;
    platform::UpdaterConfig config;
};

}  // namespace velmora::testing
