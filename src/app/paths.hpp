#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace velmora::app {

// $XDG_DATA_HOME/ai.quentrel.velmora when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/ai.quentrel.velmora; "unknown path" when neither is known.
Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace velmora::app
