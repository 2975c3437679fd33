#pragma once

// Timestamps as stored and shown, and the clock tests can fix.

#include <chrono>
#include <functional>
#include <string>

namespace velmora::time {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC with the offset "+00:00", to the second, with a fraction only when not zero:
// 3 digits for whole milliseconds, 6 for whole microseconds, else 9.
std::string format_rfc3339(TimePoint t);
std::string now_rfc3339();

// Where a call reads the time, so that tests can fix it.
using Clock = std::function<TimePoint()>;
// The system's clock.
const Clock& wall_clock();

}  // namespace velmora::time
