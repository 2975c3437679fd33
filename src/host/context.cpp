#include "host/context.hpp"

#include "host/app_handle.hpp"
#include "host/identity.hpp"

namespace velmora::host {

AppContext build_generated_context() {
    return AppContext{product_name, identifier,    version,          host::main_window_label,
                      window_width, window_height, window_min_width, window_min_height};
}

}  // namespace velmora::host
