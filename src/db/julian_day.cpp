/*
 * Computes SQLite's day number for a fixed-width timestamp, checking form and ranges first and
 * answering nothing for whatever it does not cover.
 */
#include "db/julian_day.hpp"

#include <cstdint>

namespace velmora::db {

namespace {

// Reads text[at + 1] unchecked, so the caller must have verified the length.
bool two_digits(std::string_view text, std::size_t at, int& out) {
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = (a - '0') * 10 + (b - '0');
    return true;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; the caller's range test runs first.
int days_in_month(int year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

}  // namespace

std::optional<double> julian_day_of_timestamp(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    int century = 0, year_of = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!two_digits(text, 0, century) || !two_digits(text, 2, year_of) ||
        !two_digits(text, 5, month) || !two_digits(text, 8, day) || !two_digits(text, 11, hour) ||
        !two_digits(text, 14, minute) || !two_digits(text, 17, second)) {
        return std::nullopt;
    }
    int year = century * 100 + year_of;
    // SQLite's own limits for these fields; a day past the month's end is left to SQLite.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 24 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    // SQLite's day number, step by step in its own types, then its milliseconds.
    if (month <= 2) {
        // January and February count as months 13 and 14 of the year before, which puts the leap
        // day at the year's end. 2000-01-01 becomes month 13 of 1999: a = 19, b = -13, x1 =
        // 2452653, x2 = 428, giving day 2451544.5.
        --year;
        month += 12;
    }
    const int a = year / 100;
    const int b = 2 - a + (a / 4);
    const int x1 = 36525 * (year + 4716) / 100;
    const int x2 = 306001 * (month + 1) / 10000;
    int64_t ms = static_cast<int64_t>((x1 + x2 + day + b - 1524.5) * 86400000);
    // Noon adds 43200000 ms, making that example 2451545.0. Hour 24 simply runs into the next day.
    ms += hour * 3600000 + minute * 60000 + static_cast<int64_t>(second * 1000.0 + 0.5);
    // Past the last moment of 9999-12-31 SQLite answers NULL.
    constexpr int64_t last_valid_ms = 464269060799999;
    if (ms > last_valid_ms) return std::nullopt;
    return static_cast<double>(ms) / 86400000.0;
}

}  // namespace velmora::db
