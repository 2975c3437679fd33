#include "dispatch/command_table.hpp"

#include "app/data_commands.hpp"
#include "app/housekeeping.hpp"
#include "db/secrets/key_commands.hpp"
#include "db/settings_store.hpp"
#include "llm/attachment_commands.hpp"
#include "llm/connection_commands.hpp"
#include "llm/conversation_commands.hpp"
#include "llm/turn_commands.hpp"

namespace velmora::dispatch {

using namespace host;

std::span<const host::CommandEntry> command_table() {
    using enum Runs;
    static const CommandEntry table[] = {
        VELMORA_COMMAND("get_app_data_path", async, app::get_app_data_path, handle),
        VELMORA_COMMAND("open_app_data_folder", async, app::open_app_data_folder, handle),
        VELMORA_COMMAND("get_app_version", async, app::get_app_version, handle),
        VELMORA_COMMAND("notify_reply", async, app::notify_reply, handle, text("companionName"),
                        text("preview")),
        VELMORA_COMMAND("export_all_data", async, app::export_all_data, state),
        VELMORA_COMMAND("delete_all_data", async, app::delete_all_data, state, handle, runtime),
        VELMORA_COMMAND("save_settings", sync, db::save_settings_command, state,
                        record<model::SettingsPayload>("payload")),
        VELMORA_COMMAND("save_chain_api_key", sync, db::secrets::save_chain_api_key,
                        text("provider"), text("key")),
        VELMORA_COMMAND("get_provider_api_key", sync, db::secrets::get_provider_api_key,
                        text("provider")),
        VELMORA_COMMAND("get_history", sync, llm::get_history, state),
        VELMORA_COMMAND("create_conversation", sync, llm::create_conversation, state,
                        record<model::CreateConversationRequest>("request")),
        VELMORA_COMMAND("rename_conversation", async, llm::rename_conversation, state,
                        text("conversationId"), text("newTitle")),
        VELMORA_COMMAND("delete_conversation", async, llm::delete_conversation, state,
                        text("conversationId")),
        VELMORA_COMMAND("stage_message_attachment", sync, llm::stage_message_attachment, state,
                        record<model::StageAttachmentRequest>("request")),
        VELMORA_COMMAND("delete_staged_attachment", sync, llm::delete_staged_attachment, state,
                        text("attachmentId")),
        VELMORA_COMMAND("check_connection", async, llm::check_connection, state),
        VELMORA_COMMAND("test_api_connection", async, llm::test_api_connection,
                        record<model::SettingsPayload>("payload")),
        VELMORA_COMMAND("send_message", async, llm::send_message, state,
                        record<model::SendMessageRequest>("request"), handle, runtime),
        VELMORA_COMMAND("regenerate_response", async, llm::regenerate_response, state,
                        record<model::RegenerateResponseRequest>("request"), handle),
        VELMORA_COMMAND("generate_conversation_opening", async, llm::generate_conversation_opening,
                        state, text("conversationId"), handle),
    };
    return table;
}

}  // namespace velmora::dispatch
