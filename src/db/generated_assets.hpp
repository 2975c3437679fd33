#pragma once

// A generated picture posted into a conversation: the assistant message, its attachment and the
// generated-asset row, all or nothing.

#include <string_view>

#include "core/result.hpp"
#include "db/attachments.hpp"
#include "db/connection.hpp"
#include "model/chat.hpp"

namespace velmora::db {

// The stored message with `attachments` holding the new attachment alone.
Result<model::ChatMessage> insert_image_message(Connection& db, std::string_view conversation_id,
                                                std::string_view content,
                                                const GeneratedImageInsert& image);

}  // namespace velmora::db
