/*
 * Turns the URL path of an image request into a canonical file path, or fails with one and the
 * same message whatever the reason.
 */
#include "shell/asset_scope.hpp"

#include <system_error>

#include "db/asset_files.hpp"
#include "shell/web_files.hpp"

namespace velmora::shell {

namespace fs = std::filesystem;

namespace {

// Both paths must already be canonical. Comparing whole components keeps "/d/images2/a.png" out of
// "/d/images"; the folder itself does not count as inside.
bool inside(const fs::path& file, const fs::path& folder) {
    auto [end, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end() && rest != file.end();
}

}  // namespace

Result<fs::path> resolve_asset_file(const fs::path& data_dir, std::string_view request_path) {
    std::string_view raw = request_path;
    if (raw.starts_with('/')) raw.remove_prefix(1);
    const fs::path requested(percent_decode(raw));
    if (!requested.is_absolute()) return fail("asset not found");
    std::error_code error;
    const fs::path file = fs::canonical(requested, error);
    if (error || !fs::is_regular_file(file, error)) return fail("asset not found");
    for (std::string_view folder : db::image_folders) {
        const fs::path root = fs::canonical(data_dir / folder, error);
        // A folder that does not exist yet is skipped, not treated as a failure.
        if (!error && inside(file, root)) return file;
    }
    return fail("asset not found");
}

}  // namespace velmora::shell
