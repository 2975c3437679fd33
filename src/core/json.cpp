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
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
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
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = ec == std::errc{} ? std::string(buffer, end) : fmt::format("{}", value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: return "string " + quote(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unit value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string dump(const Json& value) {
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
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<uint64_t>();
        if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return fail(fmt::format("invalid value: {}, expected i64", describe(value)));
        }
        return static_cast<int64_t>(unsigned_value);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return fail(invalid_type(value, "i64"));
}

Result<double> Decoder<double>::decode(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return fail(invalid_type(value, "f64"));
}

}  // namespace velmora::json
