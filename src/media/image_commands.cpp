/*
 * Runs the two picture commands: drawing a prompt into a conversation, and importing an avatar.
 * Drawing goes from settings to the provider, then to a file, then to the database rows that point
 * at that file, so each step has what the next one needs. Any failure up to the message ends the
 * command with that step's error, while naming the conversation comes last and cannot undo a
 * posted picture. Importing touches files only and answers with the stored copy.
 */
#include "media/image_commands.hpp"

#include <tuple>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/warning.hpp"
#include "db/asset_files.hpp"
#include "db/call_scope.hpp"
#include "db/connection.hpp"
#include "db/conversations.hpp"
#include "db/generated_assets.hpp"
#include "db/settings_store.hpp"
#include "media/asset_store.hpp"
#include "media/images.hpp"

namespace velmora::media {
namespace {

// Inserts the rows for a saved picture; a failure takes the file away again, so no picture is
// left without its message.
Result<model::ChatMessage> post_image(const db::CallScope& scope,
                                      const db::GeneratedImageInsert& image) {
    auto stored =
        db::insert_image_message(scope.db, image.conversation_id, generated_image_reply, image);
    if (!stored) db::remove_asset_file(scope.data_dir(), image.local_path);
    return stored;
}

}  // namespace

Result<ImageMessageResponse> generate_chat_image(const db::Opener& opener,
                                                 GenerateImageRequest request) {
    // Trimmed once and used for the request, the stored row and the conversation's title, so all
    // three agree; a prompt of spaces alone counts as empty.
    const std::string prompt(text::trim(request.prompt));
    if (prompt.empty()) return fail("Add a prompt before generating an image.");
    // One connection serves the settings and the message, the image request between them.
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = db::load_settings(*db);
    if (!settings) return fail(std::move(settings.error()));
    // Two layers: the check above catches a failed load, this one a load that worked but found no
    // settings.
    if (!*settings) return fail("No saved settings found yet. Run setup first.");
    const auto& s = **settings;
    if (!s.image_generation_enabled) return fail("Enable image generation in Agent Profile first.");
    const db::CallScope scope{*db, s, time::wall_clock(), opener.db_path()};

    auto image = generate_openai_image(s, prompt);
    if (!image) return fail(std::move(image.error()));
    // The file is written before any row because the insert needs its name, path, hash and size.
    auto saved = save_generated_image(opener, image->bytes, "generated-images", "generated", "png",
                                      image->mime_type);
    if (!saved) return fail(std::move(saved.error()));

    db::GeneratedImageInsert insert;
    insert.conversation_id = request.conversation_id;
    insert.file_name = saved->file_name;
    insert.mime_type = saved->mime_type;
    insert.local_path = saved->local_path;
    insert.sha256 = saved->sha256;
    insert.prompt = prompt;
    insert.provider = image->provider;
    insert.model = image->model;
    insert.aspect_ratio = s.image_default_aspect_ratio;
    insert.quality = s.image_default_quality;
    insert.file_size_bytes = static_cast<int64_t>(saved->file_size_bytes);
    // When the header gives no size, as with empty bytes, width and height keep their defaults.
    if (auto size = png_size(image->bytes)) std::tie(insert.width, insert.height) = *size;
    insert.remote_url = image->remote_url;
    auto message = post_image(scope, insert);
    if (!message) return fail(std::move(message.error()));
    // A conversation whose first act is a picture is named for what was asked, as a first message
    // names one; a title already chosen stays.
    auto title = db::load_session_title(*db, request.conversation_id);
    // A title that fails to load or does not exist skips the renaming without an error, since the
    // message is already posted.
    if (title && *title && db::is_default_title(**title)) {
        if (auto renamed = db::rename_session(*db, request.conversation_id, prompt); !renamed) {
            core::warn("failed to name the conversation after its picture", renamed.error());
        }
    }
    return ImageMessageResponse{std::move(*message)};
}

Result<ImportAvatarResponse> import_companion_avatar(const db::Opener& opener,
                                                     ImportAvatarRequest request) {
    auto stored = store_asset_image(opener, request.file_path, "avatars");
    if (!stored) return fail(std::move(stored.error()));
    // Reads the stored copy, not the picked file, so the data URL shows what was kept even if the
    // original changes meanwhile.
    auto bytes = read_whole_file(stored->local_path);
    if (!bytes) return fail(std::move(bytes.error()));
    // Base64 turns three bytes into four characters, so a picture of 20 MiB answers with about 28
    // million characters.
    return ImportAvatarResponse{stored->local_path, "data:" + stored->mime_type + ";base64," +
                                                        crypto::base64_encode(*bytes)};
}

}  // namespace velmora::media
