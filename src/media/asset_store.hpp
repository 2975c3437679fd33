#pragma once

// Image files of the data directory: the folders beside the database file, the naming of
// stored files, and copying, writing and describing them. File system only; no database.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/opener.hpp"
#include "model/chat.hpp"

namespace velmora::media {

inline constexpr std::uint64_t max_image_bytes = 20ull * 1024 * 1024;
inline constexpr std::string_view too_large_message = "Image is too large. Keep images under 20 MB.";
inline constexpr std::string_view too_many_pixels_message =
    "Image is too large. Keep images under 64 megapixels.";
inline constexpr std::string_view nul_in_path_message = "Invalid file path: it contains a NUL byte.";

struct StoredAsset {
    std::string file_name;
    std::string mime_type;
    std::string local_path;
    std::string sha256;
    std::uint64_t file_size_bytes = 0;
};

// The media type of a file extension, matched without regard to ASCII case;
// "application/octet-stream" when unknown or empty.
std::string_view media_type_for_extension(std::string_view extension);

// The extension of a file name: the text after its last ".", none when the name has no "." or
// its only "." is the first character.
std::string file_extension(std::string_view file_name);

Result<std::filesystem::path> ensure_asset_dir(const std::filesystem::path& db_path,
                                               std::string_view folder);

// Copies a file the user picked into `folder`. The source is opened once and every check and
// the copy work on that one open file: no more than the byte limit is copied, whatever the file
// grows to meanwhile, and a picture over the pixel limit is refused. A failure after the copy
// removes the copy.
Result<StoredAsset> store_asset_image(const db::Opener& opener,
                                      const std::filesystem::path& source_path,
                                      std::string_view folder);

Result<StoredAsset> save_generated_image(const db::Opener& opener, std::string_view bytes,
                                         std::string_view folder, std::string_view prefix,
                                         std::string_view extension, std::string_view mime_type);

Result<StoredAsset> hash_file_sha256(std::string file_name, std::string mime_type,
                                     const std::filesystem::path& path);

// Reads a whole file; the error is the system's description.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The attachment's file as base64; the error names the attachment.
Result<std::string> read_attachment_base64(const model::MessageAttachment& attachment);

}  // namespace velmora::media
