#pragma once

// The strict reader of JSON text from outside the process (stored states, the course, settings
// chains, service replies). It parses into nodes that keep their byte offsets, so every fault
// has a position, and reads records through their field tables (core/json.hpp) with the rules of
// the command arguments: keys in any order, unknown keys skipped, a repeated key refused in one
// pass over the members, the array form in field order, absent optional members empty. Nesting is
// bounded, numbers keep their exact integer value, and hostile text fails with a message.
//
// Each caller picks the form a record's messages take (`ReadRules`): with the position, "missing
// field `phase` at line 1 column 2", or the bare message. A text that does not parse always says
// where.
//
// `parse_bounded` and `parse_strict` read outside text as a plain value (protocol lines, service
// replies); the strict form also remembers every member given twice, which the readers of
// provider replies refuse.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::json {

// Deeper input is refused; a few hundred levels is far beyond any real document.
inline constexpr std::size_t max_nesting_depth = 256;

// A parse of text nesting deeper than `max_nesting_depth` fails with kind too_deep.

// The members given more than once, found by JSON Pointer ("/choices", "/data/0/embedding").
// Stored as (container, key) pairs over a map of the containers, so its size stays linear in
// the input however deep the repeats sit.
class DuplicateIndex {
  public:
    bool contains(std::string_view pointer) const;
    bool empty() const { return m_duplicates.empty(); }
    // The key of the first repeat in document order.
    const std::string& first_key() const { return m_first_key; }

    // Building, in document order: containers get ids from 0 (the root) upwards.
    void add_container(std::size_t parent, std::string segment, std::size_t id);
    void add_duplicate(std::size_t container, std::string key);

  private:
    std::map<std::pair<std::size_t, std::string>, std::size_t, std::less<>> m_children;
    std::set<std::pair<std::size_t, std::string>, std::less<>> m_duplicates;
    std::string m_first_key;
};

// One parsed value with the byte offsets the messages point at.
struct TextNode {
    enum class Kind { scalar, array, object };
    Kind kind = Kind::scalar;
    Json scalar;  // the value of a scalar node
    std::vector<TextNode> items;
    std::vector<std::pair<std::string, TextNode>> members;  // in document order
    std::vector<std::size_t> key_ends;                      // offset of each key's closing quote
    std::size_t start = 0;                                  // first byte of the value
    std::size_t end = 0;                                    // last byte of the value

    // The value itself, or an empty container standing for it in a type message.
    Json shape() const;
    // A repeated key keeps its last value (at its first place, in the ordered form).
    Json to_json() const;
    OrderedJson to_ordered_json() const;
    // The value of the object member `key` (the last when repeated), or null.
    const TextNode* find(std::string_view key) const;
};

struct ReadRules {
    // Every record message ends in " at line L column C".
    bool positions = true;
    // A leading UTF-8 byte order mark is skipped (offsets count after it), or else refused.
    bool byte_order_mark = false;
    // A record may also be written as the array of its members in field order.
    bool array_records = true;
    // An array record with elements beyond its fields: "trailing characters" at the first extra
    // element, or else "invalid length N, expected fewer elements in array".
    bool extra_elements_trail = true;
};

// The rules of stored records (session states, the course): positions, both forms.
inline constexpr ReadRules stored_record_rules{};

class SourceText {
  public:
    explicit SourceText(std::string_view text, ReadRules rules = stored_record_rules);

    // Exactly one value with nothing but white space after it.
    Result<TextNode> parse() const;
    // The same as a plain value, noting repeated members in `duplicates` when given.
    Result<Json> parse_value(DuplicateIndex* duplicates) const;
    // `message`, followed by " at line L column C" of the byte at `offset` when the rules say so.
    std::string at(std::string_view message, std::size_t offset) const;
    // The same, with the position whatever the rules.
    std::string located(std::string_view message, std::size_t offset) const;
    const ReadRules& rules() const { return m_rules; }

  private:
    std::string_view m_text;  // what is parsed and what offsets count in
    ReadRules m_rules;
};

// A member of a top-level object: its key (escapes decoded) and the bytes [start, end) of its
// value, white space excluded.
struct MemberSpan {
    std::string key;
    std::size_t start = 0;
    std::size_t end = 0;
};

// The members of the top-level object of `text` in document order, repeats included, or none
// when the text is no object. Nested values are skimmed, not read, so any depth is fine; meant
// for text already known to be valid JSON.
std::optional<std::vector<MemberSpan>> top_level_members(std::string_view text);

// Whether `text` is exactly one JSON value by the reader's rules, however deep it nests: walked
// without recursion and without building it.
bool is_json_text(std::string_view text);

template <class T>
struct NodeReader;

template <class T>
Result<T> read_node(const SourceText& text, const TextNode& node) {
    return NodeReader<T>::read(text, node);
}

// Scalars go through the argument decoders, so both report a value alike.
template <class T>
requires std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t> ||
    std::is_same_v<T, double>
struct NodeReader<T> {
    static Result<T> read(const SourceText& text, const TextNode& node) {
        auto value = decode<T>(node.shape());
        if (!value) return fail(value.error().reworded(text.at(value.error().message(), node.end)));
        return std::move(*value);
    }
};

template <>
struct NodeReader<uint64_t> {
    static Result<uint64_t> read(const SourceText& text, const TextNode& node);
};

template <>
struct NodeReader<Json> {
    static Result<Json> read(const SourceText&, const TextNode& node) {
        return node.to_json();
    }
};

template <class T>
struct NodeReader<std::optional<T>> {
    static Result<std::optional<T>> read(const SourceText& text, const TextNode& node) {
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
    static Result<std::vector<T>> read(const SourceText& text, const TextNode& node) {
        if (node.kind != TextNode::Kind::array) {
            return fail(text.at(invalid_type(node.shape(), "a sequence"), node.end));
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

namespace reading {

// Parsed text as the record rules of core/json.hpp see it: members in document order, repeats
// included, and every message placed by the text's rules.
struct Nodes {
    const SourceText& text;

    template <class T>
    Result<T> read(const TextNode& node) const {
        return read_node<T>(text, node);
    }
    std::string at(std::string_view message, std::size_t offset) const {
        return text.at(message, offset);
    }
    template <class Visit>
    void each_member(const TextNode& object, Visit&& visit) const {
        for (std::size_t m = 0; m < object.members.size(); ++m) {
            if (!visit(object.members[m].first, object.members[m].second, object.key_ends[m])) return;
        }
    }
    std::size_t size(const TextNode& array) const { return array.items.size(); }
    const TextNode& element(const TextNode& array, std::size_t i) const { return array.items[i]; }
    std::size_t start(const TextNode& node) const { return node.start; }
    std::size_t end(const TextNode& node) const { return node.end; }
    bool extra_elements_trail() const { return text.rules().extra_elements_trail; }
};

}  // namespace reading

template <JsonRecord Record>
struct NodeReader<Record> {
    static Result<Record> read(const SourceText& text, const TextNode& node) {
        if (node.kind == TextNode::Kind::object) {
            return detail::read_members<Record>(reading::Nodes{text}, node);
        }
        if (node.kind == TextNode::Kind::array && text.rules().array_records) {
            return detail::read_elements<Record>(reading::Nodes{text}, node);
        }
        return fail(text.at(invalid_type(node.shape(), detail::struct_expectation<Record>()),
                            node.end));
    }
};

struct StrictDocument {
    Json value;
    DuplicateIndex duplicates;

    bool duplicated(std::string_view pointer) const { return duplicates.contains(pointer); }
};

// Exactly one JSON value with nothing but white space around it (a leading byte order mark is
// skipped); a repeated member keeps its last value.
Result<StrictDocument> parse_strict(std::string_view text);
Result<Json> parse_bounded(std::string_view text);

// The pointer of a member or element below `parent`.
std::string pointer_child(std::string_view parent, std::string_view key);
std::string pointer_child(std::string_view parent, std::size_t index);

// The whole text as one value of `T` (a record, a list of records, ...).
template <class T>
Result<T> read_text(std::string_view text, ReadRules rules) {
    const SourceText source(text, rules);
    auto node = source.parse();
    if (!node) return fail(std::move(node.error()));
    return read_node<T>(source, *node);
}

// The whole stored text as one record.
template <JsonRecord Record>
Result<Record> read_stored_record(std::string_view text) {
    return read_text<Record>(text, stored_record_rules);
}

}  // namespace velmora::json
