#pragma once

// Reading one member of a JSON object from its text, without a parsed tree: a protocol echoes the
// id exactly as it was sent, and still finds it in a message refused for its depth.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// The text of the value of the top-level member `key` of a JSON object (the last when repeated,
// as the parser keeps it), white space around it excluded. Meant for text already known to be
// valid JSON; absent when there is no such member.
std::optional<std::string_view> top_level_member_text(std::string_view object_text,
                                                      std::string_view key);

// For a message that is valid JSON but nests too deep to be read: the text of its top-level
// "id" when the id itself is shallow enough to read inside an answer object.
std::optional<std::string_view> shallow_id_text(std::string_view text);

// For any message that cannot be read (too deep, invalid UTF-8, a lone surrogate, cut short): the
// text of its top-level "id" when that is found before the first fault and is itself readable
// inside an answer object. Strings are skipped without judging their contents, so a fault in one
// member does not hide the id beside it.
std::optional<std::string_view> recovered_id_text(std::string_view text);

// The JSON text without the white space between its tokens, strings left as they are: an echoed
// value stays on its answer's one line.
std::string without_white_space(std::string_view json_text);

}  // namespace velmora::shell
