#pragma once

// Reads a stored record (a session's state text) strictly, with the position of the first fault
// in the message: "missing field `phase` at line 1 column 2". The records' own field tables
// (core/json.hpp) drive it, with the same rules as the decoding of command arguments: keys in
// any order, unknown keys skipped, a repeated key refused, the array form in field order, absent
// optional members empty. Nesting is bounded, so hostile text fails with a message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::modes {

// One parsed value with the byte offsets the messages point at.
struct TextNode {
    enum class Kind { scalar, array, object };
    Kind kind = Kind::scalar;
    json::Json scalar;  // the value of a scalar node
    std::vector<TextNode> items;
    std::vector<std::pair<std::string, TextNode>> members;  // in document order
    std::vector<std::size_t> key_ends;                      // offset of each key's closing quote
    std::size_t start = 0;                                  // first byte of the value
    std::size_t end = 0;                                    // last byte of the value

    // The value itself, or an empty container standing for it in a type message.
    json::Json shape() const;
    json::Json to_json() const;
};

class StoredText {
  public:
    explicit StoredText(std::string_view text) : m_text(text) {}

    // Exactly one value with nothing but white space after it.
    Result<TextNode> parse() const;
    // `message` followed by " at line L column C" of the byte at `offset`.
    std::string at(std::string_view message, std::size_t offset) const;

  private:
    std::string_view m_text;
};

template <class T>
struct NodeReader;

template <class T>
Result<T> read_node(const StoredText& text, const TextNode& node) {
    return NodeReader<T>::read(text, node);
}

// Scalars go through the argument decoders, so both report a value alike.
template <class T>
requires std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t> ||
    std::is_same_v<T, double>
struct NodeReader<T> {
    static Result<T> read(const StoredText& text, const TextNode& node) {
        auto value = json::decode<T>(node.shape());
        if (!value) return fail(text.at(value.error(), node.end));
        return std::move(*value);
    }
};

template <>
struct NodeReader<uint64_t> {
    static Result<uint64_t> read(const StoredText& text, const TextNode& node);
};

template <>
struct NodeReader<json::Json> {
    static Result<json::Json> read(const StoredText&, const TextNode& node) {
        return node.to_json();
    }
};

template <class T>
struct NodeReader<std::optional<T>> {
    static Result<std::optional<T>> read(const StoredText& text, const TextNode& node) {
        if (node.kind == TextNode::Kind::scalar && node.scalar.is_null()) {
            return std::optional<T>{};
        }
        auto inner = read_node<T>(text, node);
        if (!inner) return fail(std::move(inner.error()));
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct NodeReader<std::vector<T>> {
    static Result<std::vector<T>> read(const StoredText& text, const TextNode& node) {
        if (node.kind != TextNode::Kind::array) {
            return fail(text.at(json::invalid_type(node.shape(), "a sequence"), node.end));
        }
        std::vector<T> out;
        out.reserve(node.items.size());
        for (const auto& item : node.items) {
            auto value = read_node<T>(text, item);
            if (!value) return fail(std::move(value.error()));
            out.push_back(std::move(*value));
        }
        return out;
    }
};

namespace detail {

template <class Record>
std::string struct_expectation() {
    return "struct " + std::string(json::json_fields<Record>::name);
}

template <class Record>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(json::json_fields<Record>::fields)>>;
}

template <class Record>
Result<Record> read_object(const StoredText& text, const TextNode& node) {
    Record record{};
    constexpr std::size_t count = field_count<Record>();
    bool seen[count] = {};
    for (std::size_t m = 0; m < node.members.size(); ++m) {
        const auto& [key, value] = node.members[m];
        std::string error;
        std::size_t index = 0;
        bool matched = false;
        json::detail::for_each_field<Record>([&](const auto& f) {
            if (matched) return;
            if (f.key != key) {
                ++index;
                return;
            }
            matched = true;
            if (seen[index]) {
                error = text.at(json::duplicate_field(key), node.key_ends[m]);
                return;
            }
            using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
            auto decoded = read_node<Member>(text, value);
            if (!decoded) {
                error = std::move(decoded.error());
                return;
            }
            record.*(f.member) = std::move(*decoded);
            seen[index] = true;
        });
        if (!error.empty()) return fail(std::move(error));
    }
    std::string error;
    std::size_t index = 0;
    json::detail::for_each_field<Record>([&](const auto& f) {
        if (error.empty() && !seen[index]) {
            if (f.missing == json::Missing::required) {
                error = text.at(json::missing_field(f.key), node.end);
            } else {
                using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
                record.*(f.member) = Member{};
            }
        }
        ++index;
    });
    if (!error.empty()) return fail(std::move(error));
    return record;
}

template <class Record>
Result<Record> read_array(const StoredText& text, const TextNode& node) {
    Record record{};
    constexpr std::size_t count = field_count<Record>();
    std::string error;
    std::size_t index = 0;
    json::detail::for_each_field<Record>([&](const auto& f) {
        if (!error.empty()) return;
        using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
        if (index < node.items.size()) {
            auto decoded = read_node<Member>(text, node.items[index]);
            if (decoded) {
                record.*(f.member) = std::move(*decoded);
            } else {
                error = std::move(decoded.error());
            }
        } else if (f.missing != json::Missing::defaulted) {
            error = text.at(json::invalid_length(node.items.size(),
                                                 struct_expectation<Record>() + " with " +
                                                     std::to_string(count) +
                                                     (count == 1 ? " element" : " elements")),
                            node.end);
        } else {
            record.*(f.member) = Member{};
        }
        ++index;
    });
    if (!error.empty()) return fail(std::move(error));
    if (node.items.size() > count)
        return fail(text.at("trailing characters", node.items[count].start));
    return record;
}

}  // namespace detail

template <json::JsonRecord Record>
struct NodeReader<Record> {
    static Result<Record> read(const StoredText& text, const TextNode& node) {
        if (node.kind == TextNode::Kind::object) return detail::read_object<Record>(text, node);
        if (node.kind == TextNode::Kind::array) return detail::read_array<Record>(text, node);
        return fail(text.at(json::invalid_type(node.shape(), detail::struct_expectation<Record>()),
                            node.end));
    }
};

// The whole stored text as one record.
template <json::JsonRecord Record>
Result<Record> read_stored_record(std::string_view text) {
    const StoredText stored(text);
    auto node = stored.parse();
    if (!node) return fail(std::move(node.error()));
    return read_node<Record>(stored, *node);
}

}  // namespace velmora::modes
