#pragma once

// Smoke-test mode: `VELMORA_QA_MODE` set to exactly "1", "yes", "YES", "true" or "TRUE" runs the
// application against a fixed local provider, without the credential store.

#include <optional>
#include <string_view>

#include "model/settings.hpp"

namespace velmora::model {

inline constexpr std::string_view qa_provider = "ollama";
inline constexpr std::string_view qa_base_url = "http://127.0.0.1:11434/v1";
inline constexpr std::string_view qa_model = "qa-smoke";

// Reads the environment at every call: tests and the running process may change it.
bool is_qa_mode();

// The settings the smoke-test provider imposes over a saved record (or the defaults).
model::SettingsPayload apply_qa_overrides(std::optional<model::SettingsPayload> settings);

}  // namespace velmora::model
