#pragma once

// The "asset" scheme shows the page image files the back end stored. Only regular files inside
// the three image folders of the data directory are served: the requested path is resolved
// (every "..", every symlink) before it is matched on directory boundaries, so the database and
// the webview's own storage stay out of reach.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace velmora::shell {

// `request_path` is the URL path: "/" + the percent-encoded absolute file path.
Result<std::filesystem::path> resolve_asset_file(const std::filesystem::path& data_dir,
                                                 std::string_view request_path);

}  // namespace velmora::shell
