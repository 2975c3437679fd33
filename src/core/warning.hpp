#pragma once

#include <string_view>

namespace velmora::core {

// One "WARNING: <what>: <detail>" line on stderr, for a failure the work goes on without.
// `detail` must never hold a key or a message text.
void warn(std::string_view what, std::string_view detail);

}  // namespace velmora::core
