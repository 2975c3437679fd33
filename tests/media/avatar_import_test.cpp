/*
 * Checks the import of a companion's avatar: the chosen file is copied into the avatars folder,
 * and the answer carries the copy's path together with a data URL of its bytes. The tests write
 * sources through the chat fixture, call import_companion_avatar on the shared state and look at
 * the folder afterwards. Refused sources must leave that folder without a file.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/crypto.hpp"
#include "llm/chat_fixture.hpp"
#include "media/image_commands.hpp"

namespace velmora::media {
namespace {

namespace fs = std::filesystem;

struct AvatarImport : testing::ChatFixture {
    std::size_t avatar_count() {
        std::error_code ec;
        std::size_t n = 0;
        // With the error code, a missing folder gives a count of 0 instead of an exception, which
        // is the normal state before the first import.
        for (auto it = fs::directory_iterator(data_dir() / "avatars", ec);
             !ec && it != fs::directory_iterator(); ++it) {
            ++n;
        }
        return n;
    }
};

TEST_F(AvatarImport, DataUrlIsTheCopysBase64) {
    const struct {
        const char* name;
        const char* type;
        const char* extension;
    } cases[] = {
        {"face.png", "image/png", "png"},
        {"Avatar.WEBP", "image/webp", "webp"},
    };
    // The length of 10 keeps the NUL and the 0xff byte after the 8-byte signature, so base64
    // encoding is tested on binary data. The same bytes serve both cases, so image/webp can only
    // come from the file name.
    const std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\xff", 10) + "body";
    for (const auto& c : cases) {
        const auto source = write_file(c.name, bytes);
        auto first = import_companion_avatar(state, {source.string()});
        // Importing a source twice must give equal data URLs but separate files, so each avatar
        // owns its copy.
        auto second = import_companion_avatar(state, {source.string()});
        ASSERT_TRUE(first.has_value()) << first.error();
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(first->data_url,
                  std::string("data:") + c.type + ";base64," + crypto::base64_encode(bytes));
        EXPECT_EQ(second->data_url, first->data_url);
        EXPECT_NE(second->local_path, first->local_path);
        const fs::path stored = first->local_path;
        EXPECT_EQ(stored.parent_path(), data_dir() / "avatars");
        EXPECT_TRUE(std::regex_match(
            stored.filename().string(),
            std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\." +
                       std::string(c.extension))))
            << stored;
    }
    // Pins the member names and their order in the encoded answer, which differ in style from the
    // C++ fields.
    EXPECT_EQ(json::dump(json::encode(ImportAvatarResponse{"/a/b.png", "data:x"})),
              R"({"localPath":"/a/b.png","dataUrl":"data:x"})");
}

TEST_F(AvatarImport, OnlyARegularImageFileIsCopied) {
    const auto missing = (scratch() / "nothing.png").string();
    const auto directory = scratch() / "folder.png";
    fs::create_directories(directory);
    const auto fifo = scratch() / "pipe.png";
    // Opening a pipe for reading normally blocks until a writer appears, and here none ever does.
    // The import must therefore decide from the file's status before it opens the source.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto text = write_file("notes.txt", "hello");
    const auto empty = write_file("empty.png", "");
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "File not found: " + missing},
        {directory.string(), "failed to copy image into app storage"},
        // A pipe with no writer must neither hang nor be read.
        {fifo.string(), "Selected file is empty."},
        {text.string(), "Only image files are supported right now."},
        {empty.string(), "Selected file is empty."},
    };
    for (const auto& c : cases) {
        auto result = import_companion_avatar(state, {c.path});
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error().message(), c.error) << c.path;
    }
    // Checked once after all cases, so a copy left by any of them is noticed.
    EXPECT_EQ(avatar_count(), 0u);
}

}  // namespace
}  // namespace velmora::media
