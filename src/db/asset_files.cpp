#include "db/asset_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "core/handle.hpp"
#include "core/text.hpp"
#include "core/warning.hpp"

namespace velmora::db {
namespace {

namespace fs = std::filesystem;

bool is_inside(const fs::path& candidate, const fs::path& folder) {
    auto c = candidate.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
        if (c == candidate.end() || *c != *f) return false;
    }
    return true;
}

// The real path of an open directory, as the kernel sees it now.
std::optional<fs::path> real_path_of(int dir_fd) {
    std::error_code error;
    auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(dir_fd), error);
    if (error) return std::nullopt;
    return target;
}

}  // namespace

void remove_asset_file(const fs::path& data_dir, std::string_view stored_path) {
    if (text::trim(stored_path).empty()) return;
    const fs::path path{std::string(stored_path)};
    const fs::path name = path.filename();
    if (!path.is_absolute() || name.empty() || name == "." || name == "..") {
        core::warn("not deleting a file outside the image folders", stored_path);
        return;
    }

    std::error_code error;
    const fs::path root = fs::canonical(data_dir, error);
    if (error) {
        core::warn("not deleting a file outside the image folders", stored_path);
        return;
    }
    const fs::path parent = fs::canonical(path.parent_path(), error);
    if (error) return;  // its folder is gone, so is the file

    // Open the folder and check where it really is, so a folder swapped for a link between the
    // check and the delete cannot redirect it.
    const core::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    const auto opened = real_path_of(dir.get());
    bool allowed = false;
    if (opened) {
        for (auto folder : image_folders) {
            if (is_inside(*opened, root / folder)) allowed = true;
        }
    }
    if (!allowed) {
        core::warn("not deleting a file outside the image folders", stored_path);
    } else {
        // unlinkat without AT_REMOVEDIR removes a final link itself, never its target, and
        // refuses directories.
        (void)::unlinkat(dir.get(), name.c_str(), 0);
    }
}

}  // namespace velmora::db
