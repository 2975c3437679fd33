/*
 * Picks the per-user data folder from the environment without creating it or touching the disk.
 */
#include "app/paths.hpp"

#include <cstdlib>

#include "app/identity.hpp"

namespace velmora::app {

Result<std::filesystem::path> resolve_app_data_dir() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty or relative value counts as unset and falls through to HOME, so the result never
    // depends on the working directory.
    if (xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path(home).is_absolute()) {
        return fs::path(home) / ".local" / "share" / identifier;
    }
    return fail("unknown path");
}

}  // namespace velmora::app
