#pragma once

// Small commands about the program itself: its version, its data folder, reply notifications.

#include <string>

#include "core/result.hpp"
#include "host/app_handle.hpp"

namespace velmora::app {

Result<std::string> get_app_version(host::AppHandle& app);
Result<std::string> get_app_data_path(host::AppHandle& app);
Result<void> open_app_data_folder(host::AppHandle& app);
Result<void> notify_reply(host::AppHandle& app, std::string companion_name, std::string preview);

// The notification body: the preview, or its first 79 characters and "…" when longer than 80.
std::string notification_body(std::string_view preview);

}  // namespace velmora::app
