/*
 * Picks the data directory from the environment, with the password database standing in for an
 * unusable HOME; the overload over explicit values makes the choice.
 */
#include "host/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/identity.hpp"

namespace velmora::host {

namespace {

bool is_absolute_dir(const char* value) {
    return value != nullptr && *value != '\0' && std::filesystem::path(value).is_absolute();
}

// HOME may be unset for services started without a login environment.
std::string home_from_passwd() {
    // sysconf answers -1 when it has no limit to give; 16384 bytes serve then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null result, so the return code alone is not enough.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return {};
    }
    return found->pw_dir;
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const char* xdg_data_home, const char* home) {
    std::filesystem::path base;
    // A relative value such as "data" counts as unset, and home decides.
    if (is_absolute_dir(xdg_data_home)) {
        base = xdg_data_home;
    } else if (is_absolute_dir(home)) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return fail("unknown path");
    }
    return base / std::string(identifier);
}

Result<std::filesystem::path> resolve_app_data_dir() {
    const char* home = std::getenv("HOME");
    std::string passwd_home;
    if (!is_absolute_dir(home)) {
        passwd_home = home_from_passwd();
        // home now points into passwd_home, which must therefore outlive the call below; an empty
        // one fails there as no absolute path.
        home = passwd_home.c_str();
    }
    return resolve_app_data_dir(std::getenv("XDG_DATA_HOME"), home);
}

}  // namespace velmora::host
