#pragma once

// Titles for new conversations.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/opener.hpp"
#include "host/app_handle.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

inline constexpr std::string_view title_prompt =
    "Generate a short 3-5 word title for a conversation that starts with this message. Output "
    "ONLY the title, no quotes, no punctuation at the end, no explanation.";

// The model's reply made into a title: trimmed, outer quotes removed, at most 60 bytes.
std::string clean_generated_title(std::string_view raw);

// The first 40 characters of the trimmed message, "…" when longer; "New Conversation" when blank.
std::string fallback_conversation_title(std::string_view text);

Result<std::string> request_conversation_title(const model::SettingsPayload& settings,
                                               std::string_view message);

// Background task: titles a conversation that still has a default title.
void generate_conversation_title(host::AppHandle& app, const db::Opener& opener,
                                 std::string conversation_id, std::string message,
                                 model::SettingsPayload settings);

}  // namespace velmora::llm
