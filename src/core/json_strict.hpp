#pragma once

// Reading JSON that comes from outside the process (provider replies, protocol lines, stored
// texts): nesting is bounded so nothing that walks the value later can exhaust the stack, and a
// strict parse also remembers every object member that occurred twice (the value itself keeps
// only the last). Strict readers of provider replies refuse a duplicated member they read.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace velmora::json {

// Deeper input is refused; a few hundred levels is far beyond any real document.
inline constexpr std::size_t max_nesting_depth = 256;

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

struct StrictDocument {
    Json value;
    DuplicateIndex duplicates;

    bool duplicated(std::string_view pointer) const { return duplicates.contains(pointer); }
};

// Exactly one JSON value with nothing but white space around it.
Result<StrictDocument> parse_strict(std::string_view text);
Result<Json> parse_bounded(std::string_view text);

// The line (counted from 1) that holds the byte at `offset`, and the offset that line starts at.
struct TextLine {
    std::size_t number;
    std::size_t start;
};
TextLine line_at(std::string_view text, std::size_t offset);

// The message for input nested deeper than `max_nesting_depth`.
std::string too_deep_message();

// The pointer of a member or element below `parent`.
std::string pointer_child(std::string_view parent, std::string_view key);
std::string pointer_child(std::string_view parent, std::size_t index);

}  // namespace velmora::json
