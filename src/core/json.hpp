#pragma once

// Strict decoding of JSON values into records, with the reader messages the page sees
// ("missing field `x`", "invalid type: integer `5`, expected a string", ...), and writing of
// records in their declaration order. A record declares its fields once, in a `json_fields`
// specialisation, and that one table drives both directions.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace velmora::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A result whose JSON text the handler already wrote.
struct RawJson {
    std::string text;
};

// The reader's description of a value: "null", "boolean `true`", "integer `5`",
// "floating point `78.0`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// Compact text; invalid UTF-8 is replaced, never thrown.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// The same value in the other key order (a plain `Json` sorts its keys). A real that is not
// finite becomes null, as it does in the text.
template <class To, class From>
To rebuild(const From& value) {
    using Type = nlohmann::detail::value_t;
    switch (value.type()) {
        case Type::object: {
            To out = To::object();
            for (const auto& [key, member] : value.items()) out[key] = rebuild<To>(member);
            return out;
        }
        case Type::array: {
            To out = To::array();
            for (const auto& item : value) out.push_back(rebuild<To>(item));
            return out;
        }
        case Type::string:
            return value.template get_ref<const std::string&>();
        case Type::boolean:
            return value.template get<bool>();
        case Type::number_integer:
            return value.template get<int64_t>();
        case Type::number_unsigned:
            return value.template get<uint64_t>();
        case Type::number_float: {
            const double real = value.template get<double>();
            return std::isfinite(real) ? To(real) : To(nullptr);
        }
        default:
            return To(nullptr);
    }
}

// How an absent member is treated. `required`: "missing field". `optional`: absent in an object
// gives the empty value, but the array form still needs the element. `defaulted`: absent in
// either form gives the empty value of the member's type.
enum class Missing { required, optional, defaulted };

template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
    Missing missing;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      Missing missing = Missing::required) {
    return {key, member, missing};
}

// Specialise for each record: `static constexpr std::string_view name` and
// `static constexpr auto fields = std::tuple{field(...), ...}`.
template <class Record>
struct json_fields;

template <class T>
concept JsonRecord = requires {
    json_fields<T>::fields;
    json_fields<T>::name;
};

template <class T>
struct Decoder;

template <class T>
Result<T> decode(const Json& value) {
    return Decoder<T>::decode(value);
}

template <>
struct Decoder<std::string> {
    static Result<std::string> decode(const Json& value);
};
template <>
struct Decoder<bool> {
    static Result<bool> decode(const Json& value);
};
template <>
struct Decoder<int64_t> {
    static Result<int64_t> decode(const Json& value);
};
template <>
struct Decoder<double> {
    static Result<double> decode(const Json& value);
};
template <>
struct Decoder<Json> {
    static Result<Json> decode(const Json& value) { return value; }
};

template <class T>
struct Decoder<std::optional<T>> {
    static Result<std::optional<T>> decode(const Json& value) {
        if (value.is_null()) return std::optional<T>{};
        auto inner = Decoder<T>::decode(value);
        if (!inner) return fail(std::move(inner.error()));
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& value) {
        if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto item = Decoder<T>::decode(element);
            if (!item) return fail(std::move(item.error()));
            out.push_back(std::move(*item));
        }
        return out;
    }
};

namespace detail {

template <class Record, class F>
void for_each_field(F&& f) {
    std::apply([&](const auto&... fs) { (f(fs), ...); }, json_fields<Record>::fields);
}

constexpr std::size_t field_count(const auto& fields) {
    return std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
}

template <class Record>
std::string struct_expectation() {
    return "struct " + std::string(json_fields<Record>::name);
}

// The record rules, shared by plain values (command arguments) and parsed text (the strict
// reader, which adds positions): keys in any order, unknown keys skipped, a repeated key refused,
// absent optional members empty; the array form in field order. `From` knows its nodes: it reads
// a member, words a message at an offset, visits an object's members (the visit returns false to
// stop) and gives an array's elements.
template <class Record, class From, class Node>
Result<Record> read_members(const From& from, const Node& node) {
    Record record{};
    constexpr std::size_t count = field_count(json_fields<Record>::fields);
    bool seen[count] = {};
    std::optional<Error> error;
    from.each_member(node, [&](std::string_view key, const Node& value, std::size_t key_end) {
        std::size_t index = 0;
        bool matched = false;
        for_each_field<Record>([&](const auto& f) {
            if (matched) return;
            if (f.key != key) {
                ++index;
                return;
            }
            matched = true;
            if (seen[index]) {
                error = from.at(duplicate_field(key), key_end);
                return;
            }
            using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
            auto decoded = from.template read<Member>(value);
            if (!decoded) {
                error = std::move(decoded.error());
                return;
            }
            record.*(f.member) = std::move(*decoded);
            seen[index] = true;
        });
        return !error;
    });
    if (error) return fail(std::move(*error));
    std::size_t index = 0;
    for_each_field<Record>([&](const auto& f) {
        if (!error && !seen[index]) {
            if (f.missing == Missing::required) {
                error = from.at(missing_field(f.key), from.end(node));
            } else {
                // The record's own default may differ from the documented empty value.
                using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
                record.*(f.member) = Member{};
            }
        }
        ++index;
    });
    if (error) return fail(std::move(*error));
    return record;
}

template <class Record, class From, class Node>
Result<Record> read_elements(const From& from, const Node& node) {
    Record record{};
    constexpr std::size_t count = field_count(json_fields<Record>::fields);
    const std::size_t size = from.size(node);
    std::optional<Error> error;
    std::size_t index = 0;
    for_each_field<Record>([&](const auto& f) {
        if (error) return;
        using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
        if (index < size) {
            auto decoded = from.template read<Member>(from.element(node, index));
            if (decoded) {
                record.*(f.member) = std::move(*decoded);
            } else {
                error = std::move(decoded.error());
            }
        } else if (f.missing != Missing::defaulted) {
            error = from.at(invalid_length(size, struct_expectation<Record>() + " with " +
                                                     std::to_string(count) +
                                                     (count == 1 ? " element" : " elements")),
                            from.end(node));
        } else {
            record.*(f.member) = Member{};
        }
        ++index;
    });
    if (error) return fail(std::move(*error));
    if (size > count) {
        if (from.extra_elements_trail()) {
            return fail(from.at("trailing characters", from.start(from.element(node, count))));
        }
        return fail(from.at(invalid_length(size, "fewer elements in array"), from.end(node)));
    }
    return record;
}

// Plain values: messages without positions; an object's members come in ascending key order
// (the value keeps them sorted), and never repeat.
struct PlainValues {
    template <class T>
    static Result<T> read(const Json& value) {
        return Decoder<T>::decode(value);
    }
    static std::string at(std::string_view message, std::size_t) { return std::string(message); }
    template <class Visit>
    static void each_member(const Json& object, Visit&& visit) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!visit(it.key(), it.value(), 0)) return;
        }
    }
    static std::size_t size(const Json& array) { return array.size(); }
    static const Json& element(const Json& array, std::size_t i) { return array[i]; }
    static std::size_t start(const Json&) { return 0; }
    static std::size_t end(const Json&) { return 0; }
    static bool extra_elements_trail() { return false; }
};

}  // namespace detail

template <JsonRecord Record>
struct Decoder<Record> {
    static Result<Record> decode(const Json& value) {
        if (value.is_object()) return detail::read_members<Record>(detail::PlainValues{}, value);
        if (value.is_array()) return detail::read_elements<Record>(detail::PlainValues{}, value);
        return fail(invalid_type(value, detail::struct_expectation<Record>()));
    }
};

// Writing: records become ordered objects with their members in declaration order.
template <class T>
OrderedJson encode(const T& value);

template <class T>
OrderedJson encode_value(const T& value) {
    if constexpr (JsonRecord<T>) {
        OrderedJson out = OrderedJson::object();
        detail::for_each_field<T>(
            [&](const auto& f) { out[std::string(f.key)] = encode_value(value.*(f.member)); });
        return out;
    } else if constexpr (requires {
                             value.has_value();
                             *value;
                         }) {
        if (!value) return nullptr;
        return encode_value(*value);
    } else if constexpr (std::is_same_v<T, Json>) {
        return rebuild<OrderedJson>(value);
    } else if constexpr (std::is_same_v<T, OrderedJson>) {
        return value;
    } else if constexpr (requires {
                             value.begin();
                             value.end();
                         } &&
                         !std::is_convertible_v<T, std::string_view>) {
        OrderedJson out = OrderedJson::array();
        for (const auto& item : value) out.push_back(encode_value(item));
        return out;
    } else {
        return OrderedJson(value);
    }
}

template <class T>
OrderedJson encode(const T& value) {
    return encode_value(value);
}

}  // namespace velmora::json
