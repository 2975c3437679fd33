/*
 * Gathers the application's compile-time identity, main window label and window sizes into one
 * context value for start-up.
 */
#include "app/context.hpp"

#include "app/identity.hpp"
#include "shell/app_handle.hpp"

namespace velmora::app {

AppContext build_generated_context() {
    return AppContext{product_name, identifier,    version,          shell::main_window_label,
                      window_width, window_height, window_min_width, window_min_height};
}

}  // namespace velmora::app
