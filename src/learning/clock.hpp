#pragma once

// The course reads the time through a clock it is given, so that due dates and completion times
// can be fixed in tests; the commands pass the system clock.

#include <functional>
#include <string>

#include "core/time.hpp"

namespace velmora::learning {

using Clock = time::Clock;

time::TimePoint system_now();

inline std::string now_rfc3339(const Clock& clock) {
    return time::format_rfc3339(clock());
}

}  // namespace velmora::learning
