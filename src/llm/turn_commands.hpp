#pragma once

// The commands that send, regenerate and continue chat turns.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "db/connection.hpp"
#include "db/opener.hpp"
#include "host/app_handle.hpp"
#include "model/chat.hpp"
#include "model/requests.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

struct SendMessageResponse {
    model::ChatMessage message;
};

// The settings a turn runs with: the saved record, or in QA mode the QA settings.
Result<model::SettingsPayload> load_turn_settings(db::Connection& db);

int64_t count_user_turns(const std::vector<model::ChatMessage>& messages);
std::string qa_smoke_reply(std::string_view text);
std::string qa_regenerate_reply(std::string_view text);

// Hands a reply's memory block to memory processing in the background, never awaited; when it
// is done, "memory-updated" tells the page.
void spawn_inline_memory_task(core::Runtime& runtime, host::AppHandle& app,
                              const db::Opener& opener, const model::SettingsPayload& settings,
                              const std::optional<std::string>& memory_block);

// The title task of a first turn runs on `runtime`.
Result<SendMessageResponse> send_message(const db::Opener& opener,
                                         model::SendMessageRequest request, host::AppHandle& app,
                                         core::Runtime& runtime);
Result<SendMessageResponse> regenerate_response(const db::Opener& opener,
                                                model::RegenerateResponseRequest request,
                                                host::AppHandle& app, core::Runtime& runtime);
Result<std::string> generate_conversation_opening(const db::Opener& opener,
                                                  std::string conversation_id,
                                                  host::AppHandle& app);

}  // namespace velmora::llm

namespace velmora::json {

template <>
struct json_fields<llm::SendMessageResponse> {
    static constexpr std::string_view name = "SendMessageResponse";
    static constexpr auto fields = std::tuple{field("message", &llm::SendMessageResponse::message)};
};

}  // namespace velmora::json
