#pragma once

#include <string>
#include <string_view>

namespace velmora::crypto {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace velmora::crypto
