#pragma once

// Image attachments of messages: reading their rows, staging uploads, linking them to a message
// and recording generated images.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "model/chat.hpp"

namespace velmora::db {

struct GeneratedImageInsert {
    std::string conversation_id;
    std::string file_name;
    std::string mime_type;
    std::string local_path;
    std::string sha256;
    std::string prompt;
    std::string provider;
    std::string model;
    std::string aspect_ratio;
    std::string quality;
    int64_t file_size_bytes = 0;
    // The picture's size in pixels, when its header tells it: the page lays it out before it loads.
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<std::string> remote_url;
    std::optional<std::string> provider_file_id;
};

Result<std::vector<model::MessageAttachment>> load_attachments(Connection& db,
                                                               std::string_view message_id);
// Replaces each message's attachments with those stored for it (one query for all).
Result<void> attach_message_attachments(Connection& db, std::vector<model::ChatMessage>& messages);
// The same for a few messages, reading only their own rows, so a turn's history costs the same
// however many attachments the database holds. One bound parameter per message.
Result<void> attach_listed_attachments(Connection& db, std::vector<model::ChatMessage>& messages);
// Gives the staged attachments among `attachment_ids` to the message, all or none; answers the
// message's attachments.
Result<std::vector<model::MessageAttachment>> link_staged_attachments(
    Connection& db, std::string_view conversation_id, std::string_view message_id,
    const std::vector<std::string>& attachment_ids);
// An upload not yet given to a message (message, size and text fields as the row gives them).
Result<void> insert_staged_attachment(Connection& db, const model::MessageAttachment& row);
// Deletes the attachment while it is still staged, then its file; one linked to a message
// meanwhile stays, file and all. A missing attachment is no error.
Result<void> delete_staged_attachment(Connection& db, std::string_view attachment_id);
Result<model::MessageAttachment> insert_generated_image(Connection& db, std::string_view message_id,
                                                        const GeneratedImageInsert& image);
// The file name (last part of the stored path) of every attachment row, staged rows included.
Result<std::vector<std::string>> load_attachment_file_names(Connection& db);

}  // namespace velmora::db
