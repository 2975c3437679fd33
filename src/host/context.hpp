#pragma once

// The application context fixed at build time.

#include <string_view>

namespace velmora::host {

// The build-time application context the shell receives: identity, the one window, the asset
// scope and the updater's settings. Fixed for the run; nothing of it is read from disk.
struct AppContext {
    std::string_view product_name;
    std::string_view identifier;
    std::string_view version;
    std::string_view description;
    std::string_view window_label;
    std::string_view window_url;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Files the "asset" scheme may serve: these folders of the application data directory.
    std::string_view asset_folders[3];
    // The update feed ("{{target}}", "{{arch}}" and "{{current_version}}" are filled in before
    // each check) and the base64 minisign public key its packages are signed with.
    std::string_view updater_endpoint;
    std::string_view updater_public_key;
};

AppContext build_generated_context();

}  // namespace velmora::host
