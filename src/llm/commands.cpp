/*
 * Builds the table that ties each chat command name to its handler, its run mode and the sources
 * of its arguments. The table is created on the first call and later calls return a view of the
 * same rows. The sources stand in the order of the handler's parameters, and the quoted names are
 * the keys under which a caller passes the values, so renaming one changes the interface.
 */
#include "llm/commands.hpp"

#include "db/opener_arg.hpp"
#include "llm/attachment_commands.hpp"
#include "llm/connection_commands.hpp"
#include "llm/conversation_commands.hpp"
#include "llm/turn_commands.hpp"

namespace velmora::llm {

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    // The returned span points into this array, which must be static to outlive the call.
    // Connection checks and the three turn commands are held, renaming and deleting a conversation
    // are async, and the remaining rows are ordered. A new row needs a mode that suits how long
    // its handler may wait.
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("get_history", ordered, get_history, db::opener),
        VELMORA_COMMAND("get_saved_settings", ordered, get_saved_settings, db::opener),
        VELMORA_COMMAND("get_start_history", ordered, get_start_history, db::opener,
                        command::ValueArg<std::vector<std::string>>{"wantedIds"}),
        VELMORA_COMMAND("get_conversation_messages", ordered, get_conversation_messages, db::opener,
                        text("conversationId")),
        VELMORA_COMMAND("get_older_messages", ordered, get_older_messages, db::opener,
                        text("conversationId"), text("beforeMessageId")),
        VELMORA_COMMAND("create_conversation", ordered, create_conversation, db::opener,
                        record<model::CreateConversationRequest>("request")),
        VELMORA_COMMAND("rename_conversation", async, rename_conversation, db::opener,
                        text("conversationId"), text("newTitle")),
        VELMORA_COMMAND("delete_conversation", async, delete_conversation, db::opener,
                        text("conversationId")),
        VELMORA_COMMAND("stage_message_attachment", ordered, stage_message_attachment, db::opener,
                        record<model::StageAttachmentRequest>("request")),
        VELMORA_COMMAND("delete_staged_attachment", ordered, delete_staged_attachment, db::opener,
                        text("attachmentId")),
        VELMORA_COMMAND("check_connection", held, check_connection, db::opener),
        VELMORA_COMMAND("test_api_connection", held, test_api_connection,
                        record<model::SettingsPayload>("payload")),
        VELMORA_COMMAND("send_message", held, send_message, db::opener,
                        record<model::SendMessageRequest>("request"), handle, runtime),
        VELMORA_COMMAND("regenerate_response", held, regenerate_response, db::opener,
                        record<model::RegenerateResponseRequest>("request"), handle, runtime),
        VELMORA_COMMAND("generate_conversation_opening", held, generate_conversation_opening,
                        db::opener, text("conversationId"), handle),
    };
    return rows;
}

}  // namespace velmora::llm
