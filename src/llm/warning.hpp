#pragma once

#include <string_view>

namespace velmora::llm {

// One "WARNING: failed to <what>: <error>" line on stderr, for a failure the turn goes on
// without. `error` is the storage's message: it never holds a key or a message text.
void warn_failure(std::string_view what, std::string_view error);

}  // namespace velmora::llm
