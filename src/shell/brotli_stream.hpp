#pragma once

// The one brotli decoder loop of the shell: the embedded web files and the window module are
// both stored as whole brotli streams.

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace velmora::shell {

enum class UnpackFailure {
    out_of_memory,  // no decoder could be made
    corrupt,        // not one whole stream, bytes after its end, or more than the limit
};

// The bytes `packed` holds; a stream that would unpack to more than `limit` bytes is refused
// without unpacking the rest.
std::expected<std::string, UnpackFailure> unpack_brotli(
    std::string_view packed, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace velmora::shell
