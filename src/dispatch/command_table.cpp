#include "dispatch/command_table.hpp"

#include "app/housekeeping.hpp"
#include "llm/turn_commands.hpp"

namespace velmora::dispatch {

std::span<const CommandEntry> command_table() {
    using enum Runs;
    static const CommandEntry table[] = {
        VELMORA_COMMAND("get_app_data_path", async, app::get_app_data_path, app),
        VELMORA_COMMAND("open_app_data_folder", async, app::open_app_data_folder, app),
        VELMORA_COMMAND("get_app_version", async, app::get_app_version, app),
        VELMORA_COMMAND("notify_reply", async, app::notify_reply, app, text("companionName"),
                        text("preview")),
        VELMORA_COMMAND("send_message", async, llm::send_message, state,
                        record<llm::SendMessageRequest>("request"), app),
        VELMORA_COMMAND("regenerate_response", async, llm::regenerate_response, state,
                        record<llm::RegenerateResponseRequest>("request"), app),
        VELMORA_COMMAND("generate_conversation_opening", async, llm::generate_conversation_opening,
                        state, text("conversationId"), app),
    };
    return table;
}

}  // namespace velmora::dispatch
