#pragma once

// Strict Base64 decoding of outside input.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::crypto {

// Standard Base64 with canonical "=" padding; anything else, white space included, is refused.
// The messages: "Invalid symbol B, offset N.", "Invalid input length: N", "Invalid last symbol
// B, offset N." and "Invalid padding" (B a byte value, N an index, both decimal).
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace velmora::crypto
