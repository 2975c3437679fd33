#pragma once

// The image files the data folder holds beside the database.

#include <array>
#include <filesystem>
#include <string_view>

namespace velmora::db {

// The folders of the data directory that hold image files the application wrote.
inline constexpr std::array<std::string_view, 3> image_folders = {"chat-images", "avatars",
                                                                  "generated-images"};

// Deletes the image file a stored attachment path names. A blank path does nothing; a path that
// does not lie inside one of the image folders of `data_dir` (after resolving every directory
// part, the final name never followed) is left alone with a "WARNING: " line on stderr. A file
// that cannot be deleted is ignored.
void remove_asset_file(const std::filesystem::path& data_dir, std::string_view stored_path);

}  // namespace velmora::db
