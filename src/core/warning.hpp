#pragma once

// Warning lines on standard error for failures the work carries on past.

#include <concepts>
#include <string_view>

#include "core/result.hpp"

namespace velmora::core {

// One "WARNING: <what>: <detail>" line on stderr, for a failure the work goes on without.
// `detail` must never hold a key or a message text.
void warn(std::string_view what, std::string_view detail);
template <std::same_as<Error> E>
void warn(std::string_view what, const E& error) {
    warn(what, error.message());
}

}  // namespace velmora::core
