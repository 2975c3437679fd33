#pragma once

// Where the application's data lives.

#include <filesystem>

#include "core/result.hpp"

namespace velmora::host {

// The per-user application data directory: `$XDG_DATA_HOME/<identifier>` when XDG_DATA_HOME is
// an absolute path, else `$HOME/.local/share/<identifier>`; "unknown path" when neither gives an
// absolute base. Nothing is created here.
Result<std::filesystem::path> resolve_app_data_dir();

// The same rule over explicit values (null or empty means unset).
Result<std::filesystem::path> resolve_app_data_dir(const char* xdg_data_home, const char* home);

}  // namespace velmora::host
