#pragma once

#include <chrono>
#include <string>

namespace velmora::time {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC with the offset "+00:00", to the second, with a fraction only when not zero:
// 3 digits for whole milliseconds, 6 for whole microseconds, else 9.
std::string format_rfc3339(TimePoint t);
std::string now_rfc3339();

}  // namespace velmora::time
