/*
 * Stores and loads the database rows that tie files to chat messages. An attachment is staged
 * while its message_id is NULL; linking fills that in, and from then on the staged-only statements
 * pass it by. Generated images skip staging: they are inserted already attached, with a second row
 * in generated_assets. Failures go back to the caller as Result values.
 */
#include "db/attachments.hpp"

#include <filesystem>
#include <unordered_map>

#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/asset_files.hpp"
#include "db/columns.hpp"
#include "db/history_queries.hpp"
#include "db/sql.hpp"

namespace velmora::db {
namespace {

// The reads carry no column index, so their order must match the select list. The status is
// checked once, after the last read, and the record is returned only if it is good.
Result<model::MessageAttachment> read_attachment(const Statement& row) {
    RowReader r(row);
    model::MessageAttachment a;
    a.id = r.text();
    a.message_id = r.optional_text();
    a.conversation_id = r.text();
    a.attachment_kind = r.text();
    a.source = r.text();
    a.status = r.text();
    a.file_name = r.text();
    a.mime_type = r.text();
    a.local_path = r.text();
    a.file_size_bytes = r.int64();
    a.width = r.optional_int64();
    a.height = r.optional_int64();
    a.sha256 = r.text();
    a.alt_text = r.optional_text();
    a.prompt = r.optional_text();
    a.provider = r.optional_text();
    a.model = r.optional_text();
    a.remote_url = r.optional_text();
    a.provider_file_id = r.optional_text();
    a.created_at = r.text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return a;
}

// Replaces each message's attachments with the rows of `statement` that name it.
Result<void> give_attachments(Statement& statement, std::vector<model::ChatMessage>& messages) {
    // All rows are read before a message is touched, so a failed read leaves the messages as they
    // were.
    auto rows = collect_rows(statement, read_attachment);
    if (!rows) return fail(std::move(rows.error()));
    std::unordered_map<std::string, std::vector<model::MessageAttachment>> by_message;
    for (auto& attachment : *rows) {
        // Both callers select only rows whose message_id is not NULL (an IN list never matches
        // NULL), so the dereference holds. The key is copied, which keeps message_id filled in
        // when the attachment is moved.
        auto key = *attachment.message_id;
        by_message[std::move(key)].push_back(std::move(attachment));
    }
    for (auto& message : messages) {
        auto found = by_message.find(message.id);
        if (found == by_message.end()) {
            message.attachments.clear();
        } else {
            // Copied, not moved, so a message id listed twice gets its attachments both times.
            message.attachments = found->second;
        }
    }
    return {};
}

}  // namespace

Result<std::vector<model::MessageAttachment>> load_attachments(Connection& db,
                                                               std::string_view message_id) {
    return query_records(db,
                         std::string(attachment_select) + "WHERE attachments.message_id = ?1" +
                             std::string(attachment_order),
                         read_attachment, message_id);
}

// Reads every linked attachment in the table, so the cost grows with the table and not with
// `messages`; attach_listed_attachments suits a short list better.
Result<void> attach_message_attachments(Connection& db, std::vector<model::ChatMessage>& messages) {
    if (messages.empty()) return {};
    auto statement =
        prepare(db, std::string(attachment_select) + "WHERE attachments.message_id IS NOT NULL" +
                        std::string(attachment_order));
    if (!statement) return fail(std::move(statement.error()));
    return give_attachments(*statement, messages);
}

// Asks only for the listed messages, with one parameter for each id, so the list must stay within
// the database's limit on parameters in a statement.
Result<void> attach_listed_attachments(Connection& db, std::vector<model::ChatMessage>& messages) {
    if (messages.empty()) return {};
    std::vector<std::string_view> ids;
    ids.reserve(messages.size());
    // These views borrow the ids inside `messages`, which must not change while the views are in
    // use.
    for (const auto& message : messages) ids.emplace_back(message.id);
    auto statement =
        prepare_list(db,
                     std::string(attachment_select) + "WHERE attachments.message_id IN (" +
                         numbered_parameters(ids.size()) + ")" + std::string(attachment_order),
                     ids);
    if (!statement) return fail(std::move(statement.error()));
    return give_attachments(*statement, messages);
}

// The updates take effect together at the commit. An id that is unknown or already linked matches
// no row and is passed over without an error. The result holds all attachments of the message,
// including any linked earlier.
Result<std::vector<model::MessageAttachment>> link_staged_attachments(
    Connection& db, std::string_view conversation_id, std::string_view message_id,
    const std::vector<std::string>& attachment_ids) {
    // With no ids the answer is empty, even if the message already has attachments.
    if (attachment_ids.empty()) return std::vector<model::MessageAttachment>{};
    {
        // Immediate mode asks for the write lock at the start, so a busy database shows here and
        // not halfway through the updates.
        auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
        if (!transaction) return fail(std::move(transaction.error()));
        for (const auto& id : attachment_ids) {
            if (auto ok = execute(db,
                                  "UPDATE message_attachments SET message_id = ?2, "
                                  "conversation_id = ?3, status = 'attached', updated_at = ?4 "
                                  "WHERE id = ?1 AND message_id IS NULL",
                                  id, message_id, conversation_id, time::now_rfc3339());
                !ok) {
                return fail(std::move(ok.error()));
            }
        }
        if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    }
    return load_attachments(db, message_id);
}

// The NULL message_id marks the row as staged. Width, height and alt_text are stored as NULL
// whatever `row` holds, and created_at also fills updated_at.
Result<void> insert_staged_attachment(Connection& db, const model::MessageAttachment& row) {
    return execute(db,
                   "INSERT INTO message_attachments (id, message_id, conversation_id, "
                   "attachment_kind, source, status, file_name, mime_type, local_path, "
                   "file_size_bytes, width, height, sha256, alt_text, created_at, updated_at) "
                   "VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, NULL, ?10, NULL, "
                   "?11, ?11)",
                   row.id, row.conversation_id, row.attachment_kind, row.source, row.status,
                   row.file_name, row.mime_type, row.local_path, row.file_size_bytes, row.sha256,
                   row.created_at);
}

// The path is read first because the delete takes it away, and the file goes last, so a failed
// delete leaves both row and file in place.
Result<void> delete_staged_attachment(Connection& db, std::string_view attachment_id) {
    auto local_path = query_row(
        db, "SELECT local_path FROM message_attachments WHERE id = ?1 AND message_id IS NULL",
        [](const Statement& row) { return read_text(row, 0); }, attachment_id);
    if (!local_path) return fail(std::move(local_path.error()));
    // The Result holds an optional, empty when no staged row has this id; that counts as success.
    if (!*local_path) return {};
    // db.changes() below reports on this delete, so no other statement may run between them.
    if (auto ok =
            execute(db, "DELETE FROM message_attachments WHERE id = ?1 AND message_id IS NULL",
                    attachment_id);
        !ok) {
        return ok;
    }
    // The row may have been linked to a message between the read and the delete: its file then
    // belongs to that message and stays.
    if (db.changes() > 0) remove_asset_file(database_folder(db), **local_path);
    return {};
}

// Begins no transaction itself: its statements run in whatever transaction the caller has open.
Result<model::MessageAttachment> insert_generated_image(Connection& db, std::string_view message_id,
                                                        const GeneratedImageInsert& image) {
    // One timestamp serves both rows, so their creation times agree.
    const std::string now = time::now_rfc3339();
    const std::string attachment_id = ids::new_uuid_v4();
    const std::string asset_id = ids::new_uuid_v4();
    if (auto ok =
            execute(db,
                    "INSERT INTO message_attachments (id, message_id, conversation_id, "
                    "attachment_kind, source, status, file_name, mime_type, local_path, "
                    "file_size_bytes, width, height, sha256, alt_text, created_at, "
                    "updated_at) VALUES (?1, ?2, ?3, 'image', 'generated', 'attached', ?4, "
                    "?5, ?6, ?7, NULL, NULL, ?8, NULL, ?9, ?9)",
                    attachment_id, message_id, image.conversation_id, image.file_name,
                    image.mime_type, image.local_path, image.file_size_bytes, image.sha256, now);
        !ok) {
        return fail(std::move(ok.error()));
    }
    // The size is stored only as a pair; if either side is unknown, both stay NULL.
    if (image.width && image.height) {
        if (auto ok =
                execute(db, "UPDATE message_attachments SET width = ?2, height = ?3 WHERE id = ?1",
                        attachment_id, *image.width, *image.height);
            !ok) {
            return fail(std::move(ok.error()));
        }
    }
    // This row refers to the attachment by id, so the attachment is inserted first.
    if (auto ok = execute(db,
                          "INSERT INTO generated_assets (id, attachment_id, prompt, provider, "
                          "model, aspect_ratio, quality, remote_url, provider_file_id, "
                          "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                          asset_id, attachment_id, image.prompt, image.provider, image.model,
                          image.aspect_ratio, image.quality, image.remote_url,
                          image.provider_file_id, now);
        !ok) {
        return fail(std::move(ok.error()));
    }
    // The message may have other attachments, so the new one is picked out by its id.
    auto attachments = load_attachments(db, message_id);
    if (!attachments) return fail(std::move(attachments.error()));
    for (auto& attachment : *attachments) {
        // `attachment` is a reference, which a plain return would copy.
        if (attachment.id == attachment_id) return std::move(attachment);
    }
    return fail("failed to load generated image attachment");
}

// Covers staged and linked rows alike and keeps the last part of each path: "/a/b.png" gives
// "b.png". Repeated names are kept.
Result<std::vector<std::string>> load_attachment_file_names(Connection& db) {
    return query_records(db, "SELECT local_path FROM message_attachments",
                         [](const Statement& row) -> Result<std::string> {
                             auto path = read_text(row, 0);
                             if (!path) return fail(std::move(path.error()));
                             return std::filesystem::path(*path).filename().string();
                         });
}

}  // namespace velmora::db
