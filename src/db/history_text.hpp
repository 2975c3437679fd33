#pragma once

// The conversation list and every message with its attachments, written as JSON arrays
// straight from their rows, for the answers too large to hold as records first. Rows are read
// as strictly as the record readers read them, and a failure gives the message they give; the
// text written by then is unfinished and is dropped by the caller.

#include "core/json_writer.hpp"
#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

// As load_conversation_list.
Result<void> write_conversation_list(Connection& db, json::Writer& out, json::KeyOrder order);

// As load_all_messages: every message in its order, each with its attachments.
Result<void> write_all_messages(Connection& db, json::Writer& out, json::KeyOrder order);

}  // namespace velmora::db
