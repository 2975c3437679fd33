#pragma once

// Which of the shell's own calls ("plugin:<group>|<command>") a page may make. Application
// commands (plain names) are not covered: they go to the dispatcher unchecked. Only the window
// "main" showing our own pages is granted anything.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::shell {

inline constexpr std::string_view plugin_prefix = "plugin:";

bool is_plugin_key(std::string_view key);

// "Command <key> not allowed by ACL".
std::string not_allowed_message(std::string_view key);

// Admits `key` from the window `window_label` when the page is local content.
Result<void> admit_call(std::string_view key, std::string_view window_label, bool local_page);

// The opener's scope: "mailto:*", "tel:*", "http://*" and "https://*".
bool url_in_opener_scope(std::string_view url);

// Every key the rules grant (116), for tests.
std::size_t granted_key_count();

}  // namespace velmora::shell
