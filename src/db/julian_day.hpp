#pragma once

// SQLite's julianday() of a stored time, for the one form the app writes ("YYYY-MM-DD HH:MM:SS",
// as CURRENT_TIMESTAMP and datetime() give it), computed in place: a statement that ranks every
// episode by age would otherwise spend most of its time in SQLite's date parser.

#include <optional>
#include <string_view>

namespace velmora::db {

// The very double julianday(text) answers, or none for any other form (including dates the
// month does not have), which SQLite itself must then read.
std::optional<double> julian_day_of_timestamp(std::string_view text);

}  // namespace velmora::db
