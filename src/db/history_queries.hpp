#pragma once

// The statements behind the conversation list, the message list and the attachments of
// messages, shared by the record readers and by the writers that turn rows straight into text.
// Each one's columns follow its record's fields.

#include <string_view>

namespace velmora::db {

constexpr std::string_view conversation_list_sql =
    "SELECT sessions.id, sessions.title, sessions.preview, sessions.updated_at, "
    "COALESCE(message_counts.message_count, 0), sessions.compaction_count, "
    "sessions.provider_thread_id, sessions.provider_thread_provider, sessions.mode "
    "FROM conversation_sessions AS sessions "
    "LEFT JOIN (SELECT conversation_id, COUNT(*) AS message_count FROM conversations "
    "GROUP BY conversation_id) AS message_counts "
    "ON message_counts.conversation_id = sessions.id "
    "ORDER BY datetime(sessions.updated_at) DESC, sessions.id DESC";

// Messages of one second keep the order they were stored in: rowid follows insertion, while
// the random ids do not.
constexpr std::string_view message_columns =
    "SELECT id, conversation_id, role, content, created_at, tokens FROM conversations";
constexpr std::string_view all_messages_order = " ORDER BY datetime(created_at) ASC, rowid ASC";

constexpr std::string_view attachment_select =
    "SELECT attachments.id, attachments.message_id, attachments.conversation_id, "
    "attachments.attachment_kind, attachments.source, attachments.status, "
    "attachments.file_name, attachments.mime_type, attachments.local_path, "
    "attachments.file_size_bytes, attachments.width, attachments.height, attachments.sha256, "
    "attachments.alt_text, generated.prompt, generated.provider, generated.model, "
    "generated.remote_url, generated.provider_file_id, attachments.created_at "
    "FROM message_attachments AS attachments "
    "LEFT JOIN generated_assets AS generated ON generated.attachment_id = attachments.id ";
constexpr std::string_view attachment_order =
    " ORDER BY datetime(attachments.created_at) ASC, attachments.id ASC";

}  // namespace velmora::db
