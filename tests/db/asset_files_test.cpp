/*
 * Runs the removal of a stored asset path against a real directory tree and checks which files are
 * gone, which remain and whether a warning was written. The cases share one tree and run in order.
 * Symbolic links and ".." paths lead out of the image folders to files that have to survive.
 */
#include "db/asset_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velmora::db {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and returns the path, so a fixture file can be made and named in
// one expression.
fs::path touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
}

TEST(RemoveAssetFile, DeletesOnlyInsideTheImageFolders) {
    testing::TempDir outside;
    testing::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path secret = touch(outside / "secret.txt");
    const fs::path database = touch(data / "velmora.sqlite3");
    fs::create_directories(data / "chat-images");
    fs::create_directories(data / "avatars");
    // Two kinds of link: a folder link in the middle of a path, which must not be followed out,
    // and a link as the last part, which may itself be removed.
    fs::create_symlink(outside.path(), data / "chat-images" / "escape");
    fs::create_symlink(secret, data / "avatars" / "link.png");

    struct Case {
        const char* label;
        // Kept apart from the stored text because the two can differ: for "climbing out with .."
        // this is the database itself.
        fs::path file;       // what the stored path names
        std::string stored;  // the stored text
        bool deleted;        // the named file is gone afterwards
        bool warns;
        fs::path survivor = {};  // must still exist
    };
    const fs::path chat = touch(data / "chat-images" / "a.png");
    const fs::path nested = touch(data / "generated-images" / "2025" / "b.png");
    const fs::path avatar = touch(data / "avatars" / "me.png");
    const Case cases[] = {
        {"chat image", chat, chat.string(), true, false},
        {"nested generated image", nested, nested.string(), true, false},
        {"avatar", avatar, avatar.string(), true, false},
        {"database beside the folders", database, database.string(), false, true},
        {"climbing out with ..", database,
         (data / "chat-images" / ".." / "velmora.sqlite3").string(), false, true},
        {"through a linked folder", secret,
         (data / "chat-images" / "escape" / "secret.txt").string(), false, true},
        {"final link removes the link only", data / "avatars" / "link.png",
         (data / "avatars" / "link.png").string(), true, false, secret},
        {"a whole image folder", data / "chat-images", (data / "chat-images").string(), false,
         true},
        {"relative path", database, "velmora.sqlite3", false, true},
        {"missing file", data / "chat-images" / "gone.png",
         (data / "chat-images" / "gone.png").string(), true, false},
        {"blank", database, " \t ", false, false},
    };
    // A missing file counts as deleted and stays silent, and a blank path is ignored without a
    // warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::testing::internal::CaptureStderr();
        remove_asset_file(data, c.stored);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // symlink_status does not follow a final link, so a removed link is told apart from its
        // target, which still exists.
        EXPECT_EQ(fs::symlink_status(c.file).type() == fs::file_type::not_found, c.deleted);
        EXPECT_EQ(err.rfind("WARNING: ", 0) == 0, c.warns) << err;
        if (!c.survivor.empty()) {
            EXPECT_TRUE(fs::exists(c.survivor));
        }
    }
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_TRUE(fs::exists(database));
}

}  // namespace
}  // namespace velmora::db
