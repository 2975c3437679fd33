#pragma once

// The system prompt every turn sends.

#include <optional>
#include <string>
#include <string_view>

#include "model/settings.hpp"

namespace velmora::llm {

// The companion's identity, persona and the description of the app.
std::string build_identity_prompt(const model::SettingsPayload& settings);

// The whole system prompt of a turn: identity, memory context, memory instructions and the
// reasoning switch.
std::string build_system_prompt(const model::SettingsPayload& settings,
                                const std::optional<std::string>& memory_context);

// The fixed blocks, exposed for tests.
std::string_view identity_template();
std::string_view tuning_template();
std::string_view app_section();
std::string_view memory_instruction_block();
std::string_view personality_description(std::string_view personality_template);

}  // namespace velmora::llm
