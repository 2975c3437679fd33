/*
 * Builds a data folder with real files and symbolic links in a temporary directory, then asks
 * resolve_asset_file for them as request paths. Files in the three image folders are served; what
 * sits beside them, or is reached through dot-dot or a link, is refused.
 */
#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Gives the request form of a path: one leading slash that belongs to the request, then the path
// with its own slashes as %2F, so /tmp/a becomes /%2Ftmp%2Fa. Other characters are copied as they
// are.
std::string encoded(const fs::path& path) {
    std::string out = "/";
    for (char c : path.string()) {
        if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
    return out;
}

TEST(AssetScope, ServesOnlyFilesInsideTheImageFolders) {
    testing::TempDir temp;
    const fs::path data = temp / "ai.quentrel.velmora";
    for (const char* dir :
         {"chat-images", "avatars", "generated-images", "webview", "chat-images-x"}) {
        fs::create_directories(data / dir);
    }
    fs::create_directories(temp / "outside");
    for (const fs::path& file :
         {data / "chat-images/a.png", data / "avatars/b.png", data / "generated-images/c.png",
          data / "velmora.sqlite3", data / "webview/local.db", data / "chat-images-x/d.png",
          temp / "outside/secret.png"}) {
        // Each file has to exist, or a refusal would prove a missing file and not the scope.
        std::ofstream(file) << "x";
    }
    // Both links lie inside served folders and lead out of them, so comparing the path as written
    // with the folder would let them through.
    fs::create_symlink(temp / "outside/secret.png", data / "chat-images/link.png");
    fs::create_directory_symlink(temp / "outside", data / "avatars/dir");

    struct Case {
        const char* name;
        std::string request;
        bool served;
    };
    const Case cases[] = {
        {"chat image", encoded(data / "chat-images/a.png"), true},
        {"avatar, unencoded slashes", "/" + (data / "avatars/b.png").string(), true},
        {"generated image", encoded(data / "generated-images/c.png"), true},
        {"the database", encoded(data / "velmora.sqlite3"), false},
        {"the webview's storage", encoded(data / "webview/local.db"), false},
        {"a folder sharing the prefix", encoded(data / "chat-images-x/d.png"), false},
        {"dot-dot out of a folder", encoded(data / "chat-images/../velmora.sqlite3"), false},
        {"symlink to a file outside", encoded(data / "chat-images/link.png"), false},
        {"symlinked folder outside", encoded(data / "avatars/dir/secret.png"), false},
        {"a folder itself", encoded(data / "chat-images"), false},
        {"missing file", encoded(data / "chat-images/none.png"), false},
        {"relative path", "/chat-images/a.png", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto file = resolve_asset_file(data, c.request);
        EXPECT_EQ(file.has_value(), c.served) << c.name;
    }
    // The answer is the resolved path, so the expected one is made canonical too; the temporary
    // directory may itself lie behind a link.
    EXPECT_EQ(*resolve_asset_file(data, encoded(data / "chat-images/a.png")),
              fs::canonical(data / "chat-images/a.png"));
}

}  // namespace
}  // namespace velmora::shell
