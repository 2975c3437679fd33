/*
 * Copies a chosen image into the asset store, records it as a staged attachment of a conversation,
 * and returns that row with the image inlined as a data URL; a second entry removes a staged row
 * by its id. The copy is made first and the row written last, so the path, size and hash in the
 * row are those of the stored copy. The steps in between share one exit, where the copy is removed
 * if any of them failed.
 */
#include "llm/attachment_commands.hpp"

#include <filesystem>
#include <system_error>

#include "core/crypto.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/attachments.hpp"
#include "db/connection.hpp"
#include "media/asset_store.hpp"

namespace velmora::llm {
namespace {

constexpr std::string_view chat_images_folder = "chat-images";

}  // namespace

Result<StageAttachmentResponse> stage_message_attachment(const db::Opener& opener,
                                                         model::StageAttachmentRequest request) {
    auto stored = media::store_asset_image(opener, request.file_path, chat_images_folder);
    if (!stored) return fail(std::move(stored.error()));
    // From here on a failure leaves no unnamed copy behind.
    auto outcome = [&]() -> Result<StageAttachmentResponse> {
        // Reads the stored copy rather than the path in the request, so the preview and the row
        // describe the same file.
        auto bytes = media::read_whole_file(stored->local_path);
        if (!bytes) return fail(std::move(bytes.error()));
        std::string data_url =
            "data:" + stored->mime_type + ";base64," + crypto::base64_encode(*bytes);
        auto db = opener.open();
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
        if (auto inserted = db::insert_staged_attachment(*db, row); !inserted) {
            return fail(std::move(inserted.error()));
        }
        return StageAttachmentResponse{std::move(row), std::move(data_url)};
    }();
    if (!outcome) {
        // With an error_code the removal does not throw on a filesystem error, and the caller
        // still gets the error that stopped the staging.
        std::error_code ec;
        std::filesystem::remove(stored->local_path, ec);
    }
    return outcome;
}

Result<void> delete_staged_attachment(const db::Opener& opener, std::string attachment_id) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    return db::delete_staged_attachment(*db, attachment_id);
}

}  // namespace velmora::llm
