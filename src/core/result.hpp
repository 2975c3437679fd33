#pragma once

#include <expected>
#include <string>

namespace velmora {

// Errors are values: every fallible operation answers its value or the user-facing message.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace velmora
