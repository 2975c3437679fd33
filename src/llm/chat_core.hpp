#pragma once

// One chat turn: the prompt, the provider's reply and what is stored of it.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/call_scope.hpp"
#include "host/app_handle.hpp"
#include "model/chat.hpp"

namespace velmora::llm {

// Whether the turn's prompt carries what the companion remembers. A mode reply builds its own
// continuity lines, so it asks for none and no embedding or memory query is made for it.
enum class Recall { memories, none };

struct ChatTurnInput {
    host::AppHandle& app;
    const db::CallScope& scope;  // the calling command's connection, settings and clock
    std::optional<std::string> conversation_id;
    const std::vector<model::ChatMessage>& history;  // oldest first
    Recall recall = Recall::memories;
};

struct ChatTurnOutput {
    std::string reply;
    std::optional<std::string> memory_block;
};

// Produces one companion reply: memory context, summary, prompt, compaction, the model's route,
// then the reply filters. Stores no messages; every read and write goes through the scope's
// connection.
Result<ChatTurnOutput> run_chat_completion(const ChatTurnInput& input);

}  // namespace velmora::llm
