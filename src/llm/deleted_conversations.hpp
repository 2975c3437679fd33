#pragma once

// The conversations deleted while this process runs, per database file. A send that was issued
// before the delete of its conversation but runs after it (queued behind a full pool) must not
// bring the conversation back: the page gave conversation ids out once, so a deleted id is never
// a new conversation.

#include <filesystem>
#include <string_view>

namespace velmora::llm {

// Marked before the rows go, so a send that looks after the mark finds it.
void mark_conversation_deleted(const std::filesystem::path& db_path, std::string_view id);
// For a delete that failed: the conversation is still there.
void unmark_conversation_deleted(const std::filesystem::path& db_path, std::string_view id);
bool conversation_was_deleted(const std::filesystem::path& db_path, std::string_view id);

}  // namespace velmora::llm
