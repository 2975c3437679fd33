#pragma once

// The state the shell keeps for the back end.

#include <filesystem>

namespace velmora::host {

// The one record the shell manages for the back end: commands open their own connections from it.
struct AppState {
    std::filesystem::path db_path;
};

}  // namespace velmora::host
