#pragma once

// Splitting text into words.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// The runs of characters between White_Space, in order.
std::vector<std::string_view> split_words(std::string_view text);

// At most the first `n` words, joined by one space.
std::string first_words(std::string_view text, std::size_t n);

}  // namespace velmora::text
