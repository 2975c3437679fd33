/*
 * Reads the system clock in nanoseconds and writes instants as UTC text, splitting each into a
 * day, a time of day and a fraction of a second.
 */
#include "core/time.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace velmora::time {

std::string format_rfc3339(TimePoint t) {
    using namespace std::chrono;
    // floor, not truncation, so instants before 1970 land on the right day and second.
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(t) - day};
    const auto fraction = (t - floor<seconds>(t)).count();  // 0 ..= 999'999'999

    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    // Picks the shortest width that loses nothing: 250'000'000 gives ".250", 1'500'000 gives
    // ".001500" and 1 gives ".000000001".
    if (fraction % 1'000'000 == 0) {
        if (fraction != 0) out += fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
        out += fmt::format(".{:06}", fraction / 1'000);
    } else {
        out += fmt::format(".{:09}", fraction);
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339() {
    return format_rfc3339(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

const Clock& wall_clock() {
    // A local static is built once, on first use, even when threads race to it, so callers share
    // one clock and may keep the reference.
    static const Clock clock = [] {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
    };
    return clock;
}

}  // namespace velmora::time
