#pragma once

// Short single-question requests to the chat provider.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "llm/provider.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

ProviderFields provider_fields(const model::SettingsPayload& settings);

// The short request that titles and compaction summaries share: one system text, one user text,
// at most 300 output tokens. Answers the reply text (trimmed, never empty).
Result<std::string> request_one_shot(const model::SettingsPayload& settings,
                                     std::string_view system_text, std::string_view user_text);

}  // namespace velmora::llm
