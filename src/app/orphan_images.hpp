#pragma once

// Start-up clean-up of image copies that lost their row: a process killed while staging an
// attachment leaves its copy in "chat-images" without one.

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "core/result.hpp"
#include "db/opener.hpp"

namespace velmora::app {

// Younger files are left alone: another instance may be staging them right now.
inline constexpr std::chrono::minutes orphan_image_min_age{10};

// Removes the regular files of the "chat-images" folder beside the database whose file name no
// attachment row's path ends in (staged rows included) and that are older than `min_age`.
// Names are compared, not full paths, since the data folder may be reached by another path.
// Nothing but regular files directly inside that folder is touched. When the rows cannot be
// read, nothing is removed and the error is the answer. Answers how many files went.
Result<std::size_t> remove_orphan_chat_images(const db::Opener& opener,
                                              std::chrono::seconds min_age = orphan_image_min_age);

}  // namespace velmora::app
