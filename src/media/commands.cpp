/*
 * Ties each speech and image command name to its handler, its run mode and the arguments it takes.
 */
#include "media/commands.hpp"

#include "db/opener_arg.hpp"
#include "media/image_commands.hpp"
#include "media/speech_commands.hpp"

namespace velmora::media {

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    // Static because the returned span only points at the rows: it owns nothing, and an automatic
    // array would be gone when the function returns. A row lists its arguments after the handler.
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("generate_tts", held, generate_tts, db::opener, text("text"),
                        optional_text("voice")),
        VELMORA_COMMAND("transcribe_audio", held, transcribe_audio, db::opener,
                        text("audioBase64")),
        VELMORA_COMMAND("save_whisper_key", async, save_whisper_key, text("key")),
        VELMORA_COMMAND("generate_chat_image", held, generate_chat_image, db::opener,
                        record<GenerateImageRequest>("request")),
        VELMORA_COMMAND("import_companion_avatar", ordered, import_companion_avatar, db::opener,
                        record<ImportAvatarRequest>("request")),
    };
    return rows;
}

}  // namespace velmora::media
