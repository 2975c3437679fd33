/*
 * Sets up files and attachment rows under a data folder, runs remove_orphan_chat_images, then
 * checks which entries are left. The clean-up may delete a regular file of chat-images only when
 * it is old enough and no row names it. Rows are written through conn(), while the clean-up opens
 * the same database through an opener built from db_path(). Freshly written files count as new, so
 * a file meant to be old goes through make_old before the clean-up runs. The final test reaches
 * the same clean-up through two headless starts.
 */
#include "app/orphan_images.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "db/conversations.hpp"
#include "db/opener_testing.hpp"
#include "support/headless.hpp"
#include "support/storage_db.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets the entry's own modification time (a link's, not its target's) `age` into the past.
void make_old(const fs::path& path, std::chrono::seconds age = 1h) {
    const auto then = std::chrono::system_clock::now() - age;
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(then);
    const timespec stamp{seconds.time_since_epoch().count(), 0};
    // utimensat reads the access time first and the modification time second; both get the same
    // stamp.
    const timespec times[2] = {stamp, stamp};
    // Without AT_SYMLINK_NOFOLLOW a link's target would be aged and the link would stay new, so
    // the symlink case would pass for the wrong reason. A failed assertion leaves only this
    // helper, not the calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class OrphanImages : public testing::StorageDb {
  protected:
    // Names the folder without creating it, which the missing-folder and linked-folder tests rely
    // on.
    fs::path images() const { return data_dir() / "chat-images"; }
};

TEST_F(OrphanImages, OnlyOldUnnamedRegularFilesOfChatImagesGo) {
    enum class Kind { file, symlink, directory };
    struct Case {
        const char* label;
        fs::path relative;
        Kind kind;
        bool old;
        bool removed;
    };
    // Each entry that stays misses one condition: it is new, named by a row, not a regular file,
    // or outside chat-images.
    const Case cases[] = {
        {"orphan, old", "chat-images/lost.png", Kind::file, true, true},
        {"unfinished copy, old", "chat-images/.stage-1234.tmp", Kind::file, true, true},
        {"orphan, new", "chat-images/fresh.png", Kind::file, false, false},
        {"named by a row under another folder path", "chat-images/moved.png", Kind::file, true,
         false},
        {"named by a staged row", "chat-images/staged.png", Kind::file, true, false},
        {"named by an attached row", "chat-images/attached.png", Kind::file, true, false},
        {"symlink", "chat-images/link.png", Kind::symlink, true, false},
        {"directory", "chat-images/folder", Kind::directory, true, false},
        {"another folder", "avatars/lost.png", Kind::file, true, false},
    };
    const fs::path outside = write_file("elsewhere/target.png");
    make_old(outside);
    for (const auto& c : cases) {
        const fs::path path = data_dir() / c.relative;
        fs::create_directories(path.parent_path());
        switch (c.kind) {
            case Kind::file:
                write_file(c.relative);
                break;
            case Kind::symlink:
                fs::create_symlink(outside, path);
                break;
            case Kind::directory:
                fs::create_directory(path);
                break;
        }
        // Ageing comes last, because creating or writing the entry would set a fresh time again.
        if (c.old) make_old(path);
    }
    // Only the file name agrees with the file on disk. Comparing whole paths would delete
    // moved.png.
    add_attachment("a1", "c1", "", "/home/other/.local/share/app/chat-images/moved.png");
    add_attachment("a2", "c1", "", images() / "staged.png");
    auto message = db::insert_message(conn(), "c1", "user", "hi");
    ASSERT_TRUE(message.has_value()) << message.error();
    add_attachment("a3", "c1", message->id, images() / "attached.png");

    auto removed = remove_orphan_chat_images(db::testing_hook::opener_at(db_path()));
    ASSERT_TRUE(removed.has_value()) << removed.error();
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expected += c.removed ? 1 : 0;
        std::error_code error;
        // symlink_status looks at the link itself, so a link that is still there counts as present
        // whatever its target.
        EXPECT_EQ(
            fs::symlink_status(data_dir() / c.relative, error).type() == fs::file_type::not_found,
            c.removed);
    }
    EXPECT_EQ(*removed, expected);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(OrphanImages, AgeLimitIsTheCallersToChoose) {
    const fs::path recent = write_file("chat-images/recent.png");
    // Two minutes is too new for the default limit but past the one-minute limit passed below.
    make_old(recent, 2min);
    EXPECT_EQ(remove_orphan_chat_images(db::testing_hook::opener_at(db_path())), 0u);
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_EQ(remove_orphan_chat_images(db::testing_hook::opener_at(db_path()), 1min), 1u);
    EXPECT_FALSE(fs::exists(recent));
}

TEST_F(OrphanImages, UnreadableRowsSkipTheCleanUp) {
    const fs::path lost = write_file("chat-images/lost.png");
    make_old(lost);
    // The database still opens but the rows can't be read. Without them a named file looks like an
    // orphan, so nothing may be deleted.
    testing::exec_ok(conn(), "ALTER TABLE message_attachments RENAME TO attachments_elsewhere");
    auto removed = remove_orphan_chat_images(db::testing_hook::opener_at(db_path()));
    EXPECT_FALSE(removed.has_value());
    EXPECT_TRUE(fs::exists(lost));
}

TEST_F(OrphanImages, AFolderReplacedByALinkIsNotFollowed) {
    const fs::path lost = write_file("avatars/lost.png");
    make_old(lost);
    // The old, unnamed file in avatars would qualify if the clean-up went through the link.
    fs::create_directory_symlink(data_dir() / "avatars", images());
    EXPECT_EQ(remove_orphan_chat_images(db::testing_hook::opener_at(db_path())), 0u);
    EXPECT_TRUE(fs::exists(lost));
}

TEST_F(OrphanImages, NoFolderYetRemovesNothing) {
    EXPECT_EQ(remove_orphan_chat_images(db::testing_hook::opener_at(db_path())), 0u);
}

// The start-up path sweeps once the migrations have run.
TEST(OrphanImagesAtStartUp, HeadlessStartRemovesAnOldOrphan) {
    testing::HeadlessApp app;
    ASSERT_EQ(app.run({}).process.exit_code, 0);  // creates the database
    const fs::path lost = app.data_dir() / "chat-images" / "lost.png";
    fs::create_directories(lost.parent_path());
    // The temporary stream closes at the end of this statement, so no later write can undo
    // make_old.
    std::ofstream(lost) << "png";
    make_old(lost);
    auto run = app.run({});
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    EXPECT_FALSE(fs::exists(lost));
}

}  // namespace
}  // namespace velmora::app
