#pragma once

// A transparent hash for maps keyed by text.

#include <cstddef>
#include <functional>
#include <string_view>

namespace velmora::core {

// Hashes a string and a view of one alike, so that a map keyed by strings (with
// std::equal_to<>) is looked up by a view without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

}  // namespace velmora::core
