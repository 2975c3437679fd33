#pragma once

// Parsing of a whole reply body as exactly one JSON value, remembering every object member that
// occurred twice (the value itself keeps only the last). Strict readers of provider replies
// refuse a duplicated member they read.

#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace velmora::json {

struct StrictDocument {
    Json value;
    // JSON Pointers ("/choices", "/data/0/embedding") of members given more than once.
    std::set<std::string> duplicates;

    bool duplicated(std::string_view pointer) const {
        return duplicates.contains(std::string(pointer));
    }
};

Result<StrictDocument> parse_strict(std::string_view text);

// The pointer of a member or element below `parent`.
std::string pointer_child(std::string_view parent, std::string_view key);
std::string pointer_child(std::string_view parent, std::size_t index);

}  // namespace velmora::json
