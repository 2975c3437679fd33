/*
 * Turns JSON values into C++ types and words the errors for values that do not fit. A decoder
 * checks the stored type before reading, and on a mismatch fails with a text built by
 * invalid_type(), which gets its account of the value from describe(). That in turn uses quote()
 * for strings and float_text() for doubles, so messages show the offending value itself, while
 * arrays and objects are named by kind only. Nothing here keeps state between calls.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora::json {
namespace {

// A string as the reader quotes it: double quotes, with quote, backslash and control
// characters escaped.
std::string quote(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall into the
    // control range below.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// Shortest text that reads back as the same double, never in exponent form, always with a
// decimal point ("78.0", "0.1", "18446744073709552000.0").
std::string float_text(double value) {
    // NaN and infinities have no digits or exponent to take apart, so they leave before the
    // parsing below.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits first, then laid out positionally: fixed-format to_chars would
    // print the exact binary value instead ("18446744073709551616").
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) return fmt::format("{}", value);
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    std::string text;
    if (scientific.front() == '-') {
        text += '-';
        scientific.remove_prefix(1);
    }
    const auto e = scientific.find('e');
    std::string digits;
    // Dropping the point leaves bare digits: 12.5 arrives as "1.25e+01" and gives "125" with
    // exponent 1.
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars accepts a minus sign but not a plus, and would leave the exponent at 0.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int whole = exponent + 1;  // digits before the decimal point
    const auto digit_count = static_cast<int>(digits.size());
    if (whole <= 0) {
        // 0.05 is "5e-02": whole is -1, so one zero goes between the point and the digit.
        text += "0." + std::string(static_cast<std::size_t>(-whole), '0') + digits;
    } else if (whole >= digit_count) {
        // 1500 is "1.5e+03": whole is 4 with two digits, so two zeros pad it to "1500.0". Zero
        // itself comes out as "0.0".
        text += digits + std::string(static_cast<std::size_t>(whole - digit_count), '0') + ".0";
    } else {
        // The point falls inside the digits: "125" with whole 2 becomes "12.5".
        text += digits.substr(0, static_cast<std::size_t>(whole)) + "." +
                digits.substr(static_cast<std::size_t>(whole));
    }
    return text;
}

}  // namespace

// The result is a phrase to embed in an error. Strings are quoted in full, however long.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string:
            return "string " + quote(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    // Reached by a discarded value, which has no content to show.
    return "unit value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string dump(const Json& value) {
    // An indent of -1 keeps the text on one line. With the replace handler, invalid UTF-8 becomes
    // U+FFFD; the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<std::string> Decoder<std::string>::decode(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> Decoder<bool>::decode(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<int64_t> Decoder<int64_t>::decode(const Json& value) {
    // Must come before the is_number_integer() test, which is true for unsigned values as well and
    // would let a large one wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<uint64_t>();
        // 9223372036854775807 still passes; one more is refused as an invalid value, since its
        // type is right and only its range is not.
        if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return fail(fmt::format("invalid value: {}, expected i64", describe(value)));
        }
        return static_cast<int64_t>(unsigned_value);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return fail(invalid_type(value, "i64"));
}

Result<double> Decoder<double>::decode(const Json& value) {
    // Integers are accepted, so 3 decodes as 3.0. Beyond 2^53 the conversion may round to a
    // neighbouring double.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return fail(invalid_type(value, "f64"));
}

}  // namespace velmora::json
