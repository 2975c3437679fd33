/*
 * Checks the RFC 3339 text built from a time point, first against a table of exact instants with
 * their expected strings, then by matching the text of the current moment to a pattern. The
 * instants are a calendar date plus an offset within that day.
 */
#include "core/time.hpp"

#include <chrono>
#include <regex>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::time {
namespace {

using namespace std::chrono;

// The offset is added to the day's signed distance from the epoch, so it counts forward before
// 1970 too: 1969-12-31 plus 23:59:59.250 lies 750 ms before the epoch.
TimePoint at(year_month_day date, nanoseconds since_midnight) {
    return TimePoint{sys_days{date}.time_since_epoch() + since_midnight};
}

// The fraction is left out or has three, six or nine digits, whichever is the shortest that loses
// nothing. 1 ms + 500 us is 1500 us, which whole milliseconds cannot hold, so it prints as
// .001500.
TEST(FormatRfc3339, FractionUsesTheShortestExactUnit) {
    constexpr auto day = 2024y / March / 5d;
    const auto base = 13h + 4min + 5s;
    struct Case {
        std::string_view name;
        TimePoint instant;
        std::string_view expected;
    };
    const Case cases[] = {
        {"whole second", at(day, base), "2024-03-05T13:04:05+00:00"},
        {"one millisecond", at(day, base + 1ms), "2024-03-05T13:04:05.001+00:00"},
        {"990 milliseconds", at(day, base + 990ms), "2024-03-05T13:04:05.990+00:00"},
        {"one microsecond", at(day, base + 1us), "2024-03-05T13:04:05.000001+00:00"},
        {"ms and us", at(day, base + 1ms + 500us), "2024-03-05T13:04:05.001500+00:00"},
        {"one nanosecond", at(day, base + 1ns), "2024-03-05T13:04:05.000000001+00:00"},
        {"all nines", at(day, base + 999'999'999ns), "2024-03-05T13:04:05.999999999+00:00"},
        {"epoch", TimePoint{}, "1970-01-01T00:00:00+00:00"},
        {"leap day", at(2024y / February / 29d, 23h + 59min + 59s), "2024-02-29T23:59:59+00:00"},
        {"century leap day", at(2000y / February / 29d, 0s), "2000-02-29T00:00:00+00:00"},
        {"before 1970", at(1969y / December / 31d, 23h + 59min + 59s + 250ms),
         "1969-12-31T23:59:59.250+00:00"},
        {"just before epoch", TimePoint{} - 1ns, "1969-12-31T23:59:59.999999999+00:00"},
        {"long ago", at(1900y / March / 1d, 0s), "1900-03-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.instant), c.expected) << c.name;
}

TEST(FormatRfc3339, NowHasTheFixedShape) {
    // The fraction is optional because the clock may land on a whole second.
    const std::regex shape(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    EXPECT_TRUE(std::regex_match(now_rfc3339(), shape)) << now_rfc3339();
}

}  // namespace
}  // namespace velmora::time
