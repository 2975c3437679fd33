/*
 * Fills the application context the shell receives from constants and the program version.
 */
#include "host/context.hpp"

#include "host/app_handle.hpp"
#include "host/hosted.hpp"
#include "host/identity.hpp"

namespace velmora::host {

// The text fields are views, so what they refer to must outlive the context. The update feed comes
// straight from its constant, so an override set in hosted.cpp does not change it here.
AppContext build_generated_context() {
    return AppContext{
        .product_name = product_name,
        .identifier = identifier,
        .version = program_version(),
        .description = "Velmora desktop companion",
        .window_label = main_window_label,
        .window_url = "index.html",
        .width = window_width,
        .height = window_height,
        .min_width = window_min_width,
        .min_height = window_min_height,
        .asset_folders = {"chat-images", "avatars", "generated-images"},
        .updater_endpoint = host::hosted::RELEASE_FEED_ENDPOINT,
        .updater_public_key = VELMORA_UPDATER_PUBLIC_KEY,
    };
}

}  // namespace velmora::host
