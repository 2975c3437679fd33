/*
 * Stores a generated picture as an assistant message within one transaction, the message first
 * because the attachment is inserted under its id.
 */
#include "db/generated_assets.hpp"

#include "db/conversations.hpp"

namespace velmora::db {

Result<model::ChatMessage> insert_image_message(Connection& db, std::string_view conversation_id,
                                                std::string_view content,
                                                const GeneratedImageInsert& image) {
    auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
    if (!transaction) return fail(std::move(transaction.error()));
    auto message = insert_message(db, conversation_id, "assistant", content);
    if (!message) return fail(std::move(message.error()));
    auto attachment = insert_generated_image(db, message->id, image);
    if (!attachment) return fail(std::move(attachment.error()));
    if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    // Filled from what the insert returned, after the commit, so the caller gets the complete
    // message without reading it back.
    message->attachments = {std::move(*attachment)};
    return std::move(*message);
}

}  // namespace velmora::db
