#pragma once

// Writing JSON text straight into a string, for answers too large to build as a document first.
// Strings and numbers come out byte for byte as dump() writes them: control characters escaped,
// other characters as they are, invalid UTF-8 replaced by U+FFFD, doubles in their shortest
// round-trip form, non-finite numbers as null.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace velmora::json {

// Appends `text` as a quoted JSON string.
void append_string(std::string& out, std::string_view text);
void append_integer(std::string& out, int64_t value);
void append_number(std::string& out, double value);

// Places commas and colons; the caller gives values in order. Nothing checks that objects and
// arrays are closed: a writer whose caller fails midway holds unfinished text.
class Writer {
  public:
    explicit Writer(std::string& out) : m_out(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The next value is this member's.
    void key(std::string_view name) {
        separate();
        append_string(m_out, name);
        m_out += ':';
        m_after_key = true;
    }

    void null() {
        separate();
        m_out += "null";
    }
    void boolean(bool value) {
        separate();
        m_out += value ? "true" : "false";
    }
    void integer(int64_t value) {
        separate();
        append_integer(m_out, value);
    }
    void number(double value) {
        separate();
        append_number(m_out, value);
    }
    void string(std::string_view value) {
        separate();
        append_string(m_out, value);
    }
    // A value already written as JSON text.
    void raw(std::string_view text) {
        separate();
        m_out += text;
    }

  private:
    void separate() {
        if (m_after_key) {
            m_after_key = false;
        } else if (!m_empty.empty()) {
            if (!m_empty.back()) m_out += ',';
            m_empty.back() = false;
        }
    }
    void open(char bracket) {
        separate();
        m_out += bracket;
        m_empty.push_back(true);
    }
    void close(char bracket) {
        m_out += bracket;
        m_empty.pop_back();
    }

    std::string& m_out;
    std::vector<bool> m_empty;  // one per open object or array: nothing in it yet
    bool m_after_key = false;
};

// Declared: a record's members in its field table's order. Sorted: every object's keys in
// ascending byte order at every depth, as the sorted document keeps them.
enum class KeyOrder { declared, sorted };

namespace detail {

template <class Record>
inline constexpr std::size_t field_total =
    std::tuple_size_v<std::remove_cvref_t<decltype(json_fields<Record>::fields)>>;

// The positions of a record's fields, in the order the keys are written.
template <class Record, KeyOrder order>
constexpr std::array<std::size_t, field_total<Record>> field_positions() {
    constexpr std::size_t count = field_total<Record>;
    std::array<std::string_view, count> keys{};
    std::size_t next = 0;
    std::apply([&](const auto&... f) { ((keys[next++] = f.key), ...); },
               json_fields<Record>::fields);
    std::array<std::size_t, count> positions{};
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    if (order == KeyOrder::sorted) {
        std::sort(positions.begin(), positions.end(),
                  [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    }
    return positions;
}

}  // namespace detail

// Calls `visit(field, position)` for each of the record's fields in the order its keys are
// written; `position` is the field's place in the table (a std::integral_constant).
template <class Record, KeyOrder order, class Visit>
void for_each_field_in(Visit&& visit) {
    static constexpr auto positions = detail::field_positions<Record, order>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::get<positions[I]>(json_fields<Record>::fields),
               std::integral_constant<std::size_t, positions[I]>{}),
         ...);
    }
    (std::make_index_sequence<positions.size()>{});
}

template <class T>
void write_value(Writer& out, const T& value, KeyOrder order);

// A record as one object; keys named in `omit` are left out.
template <JsonRecord Record>
void write_record(Writer& out, const Record& record, KeyOrder order,
                  std::initializer_list<std::string_view> omit = {}) {
    out.begin_object();
    auto member = [&](const auto& f, auto) {
        if (std::find(omit.begin(), omit.end(), f.key) != omit.end()) return;
        out.key(f.key);
        write_value(out, record.*(f.member), order);
    };
    if (order == KeyOrder::sorted) {
        for_each_field_in<Record, KeyOrder::sorted>(member);
    } else {
        for_each_field_in<Record, KeyOrder::declared>(member);
    }
    out.end_object();
}

template <class T>
void write_value(Writer& out, const T& value, KeyOrder order) {
    if constexpr (JsonRecord<T>) {
        write_record(out, value, order);
    } else if constexpr (requires {
                             value.has_value();
                             *value;
                         }) {
        if (value) {
            write_value(out, *value, order);
        } else {
            out.null();
        }
    } else if constexpr (std::is_same_v<T, Json>) {
        out.raw(dump(value));
    } else if constexpr (std::is_same_v<T, OrderedJson>) {
        out.raw(order == KeyOrder::sorted ? dump(Json(value)) : dump(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        out.integer(static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        out.number(static_cast<double>(value));
    } else {
        out.begin_array();
        for (const auto& item : value) write_value(out, item, order);
        out.end_array();
    }
}

}  // namespace velmora::json
