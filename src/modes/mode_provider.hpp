#pragma once

// Whether a mode runs "live" (a usable model is configured) or "limited", the settings every
// mode command reads, and the companion's line for a mode turn.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/call_scope.hpp"
#include "db/connection.hpp"
#include "host/app_handle.hpp"
#include "model/chat.hpp"
#include "model/modes.hpp"
#include "model/settings.hpp"

namespace velmora::modes {

// `VELMORA_QA_MODE` set to exactly "1", "yes", "YES", "true" or "TRUE", read at every call.
bool mode_qa_enabled();

// "live" or "limited"; may look up the ChatGPT sign-in token. Never fails.
std::string mode_provider_status(const model::SettingsPayload& settings);

// The stored settings (or the defaults), with the smoke-test provider imposed in QA mode, read
// through the command's connection.
Result<model::SettingsPayload> load_mode_provider(db::Connection& db);

// Up to three lines of what the companion remembers; empty when memory is empty or unreadable.
std::string build_companion_context(db::Connection& db);

std::vector<model::ChatMessage> build_mode_prompt_message(std::string_view prompt);

// White space collapsed to single blanks, cut to 420 characters.
std::string clamp_mode_reply(std::string_view text);

struct ModeReplyRequest {
    std::string_view companion_context;
    std::string_view system_text;
    std::string_view fallback_text;
    const db::CallScope& scope;  // the command's connection, settings and clock
    host::AppHandle& app;
    std::string_view mode_status;
};

// Waits for the model when live; the fallback line (source "limited") otherwise or on failure.
// The companion context stands in for memory: the chat engine is asked for no recall.
model::ModeFeedback generate_mode_reply(const ModeReplyRequest& request);

}  // namespace velmora::modes
