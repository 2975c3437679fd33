#include "llm/attachment_commands.hpp"

#include <filesystem>
#include <system_error>

#include "core/crypto.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/asset_files.hpp"
#include "db/connection.hpp"
#include "media/asset_store.hpp"

namespace velmora::llm {
namespace {

constexpr std::string_view chat_images_folder = "chat-images";

Result<void> insert_staged_row(db::Connection& db, const model::MessageAttachment& row) {
    auto insert = db::Statement::prepare(
        db,
        "INSERT INTO message_attachments ( id, message_id, conversation_id, attachment_kind, "
        "source, status, file_name, mime_type, local_path, file_size_bytes, width, height, "
        "sha256, alt_text, created_at, updated_at ) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, NULL, NULL, ?10, NULL, ?11, ?11)");
    if (!insert) return fail(std::move(insert.error()));
    const std::pair<int, std::string_view> texts[] = {
        {1, row.id},      {2, row.conversation_id}, {3, row.attachment_kind}, {4, row.source},
        {5, row.status},  {6, row.file_name},       {7, row.mime_type},       {8, row.local_path},
        {10, row.sha256}, {11, row.created_at},
    };
    for (const auto& [index, value] : texts) {
        if (auto bound = insert->bind(index, value); !bound) return fail(std::move(bound.error()));
    }
    if (auto bound = insert->bind(9, row.file_size_bytes); !bound) {
        return fail(std::move(bound.error()));
    }
    return insert->run();
}

}  // namespace

Result<StageAttachmentResponse> stage_message_attachment(const host::AppState& state,
                                                         model::StageAttachmentRequest request) {
    auto stored = media::store_asset_image(state, request.file_path, chat_images_folder);
    if (!stored) return fail(std::move(stored.error()));
    // From here on a failure leaves no unnamed copy behind.
    auto outcome = [&]() -> Result<StageAttachmentResponse> {
        auto bytes = media::read_whole_file(stored->local_path);
        if (!bytes) return fail(std::move(bytes.error()));
        std::string data_url =
            "data:" + stored->mime_type + ";base64," + crypto::base64_encode(*bytes);
        auto db = db::open_connection(state.db_path);
        if (!db) return fail(std::move(db.error()));
        const auto now = time::now_rfc3339();
        model::MessageAttachment row;
        row.id = ids::new_uuid_v4();
        row.conversation_id = request.conversation_id;
        row.attachment_kind = "image";
        row.source = "upload";
        row.status = "staged";
        row.file_name = stored->file_name;
        row.mime_type = stored->mime_type;
        row.local_path = stored->local_path;
        row.file_size_bytes = static_cast<int64_t>(stored->file_size_bytes);
        row.sha256 = stored->sha256;
        row.created_at = now;
        if (auto inserted = insert_staged_row(*db, row); !inserted) {
            return fail(std::move(inserted.error()));
        }
        return StageAttachmentResponse{std::move(row), std::move(data_url)};
    }();
    if (!outcome) {
        std::error_code ec;
        std::filesystem::remove(stored->local_path, ec);
    }
    return outcome;
}

Result<void> delete_staged_attachment(const host::AppState& state, std::string attachment_id) {
    auto db = db::open_connection(state.db_path);
    if (!db) return fail(std::move(db.error()));
    std::string local_path;
    {
        auto select = db::Statement::prepare(
            *db, "SELECT local_path FROM message_attachments WHERE id = ?1 AND message_id IS NULL");
        if (!select) return fail(std::move(select.error()));
        if (auto bound = select->bind(1, std::string_view(attachment_id)); !bound) {
            return fail(std::move(bound.error()));
        }
        auto row = select->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return {};
        local_path = select->text(0);
    }
    auto remove = db::Statement::prepare(
        *db, "DELETE FROM message_attachments WHERE id = ?1 AND message_id IS NULL");
    if (!remove) return fail(std::move(remove.error()));
    if (auto bound = remove->bind(1, std::string_view(attachment_id)); !bound) {
        return fail(std::move(bound.error()));
    }
    if (auto run = remove->run(); !run) return fail(std::move(run.error()));
    // The row may have been linked to a message between the read and the delete: its file then
    // belongs to that message and stays.
    if (db->changes() > 0) db::remove_asset_file(state.db_path.parent_path(), local_path);
    return {};
}

}  // namespace velmora::llm
