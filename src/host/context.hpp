#pragma once

#include <string_view>

namespace velmora::host {

// The build-time application context the shell receives: identity and window settings.
struct AppContext {
    std::string_view product_name;
    std::string_view identifier;
    std::string_view version;
    std::string_view window_label;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

AppContext build_generated_context();

}  // namespace velmora::host
