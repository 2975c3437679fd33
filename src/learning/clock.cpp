/*
 * Reads the system clock and casts the reading to whole nanoseconds.
 */
#include "learning/clock.hpp"

namespace velmora::learning {

time::TimePoint system_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace velmora::learning
