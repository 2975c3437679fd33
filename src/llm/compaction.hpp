#pragma once

// Folding older turns of a long conversation into a summary.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "model/chat.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

struct CompactionOutcome {
    std::vector<model::ChatMessage> messages;
    std::string summary;
};

inline constexpr std::string_view compaction_instruction =
    "Update the rolling conversation summary. Keep it concise, emotionally aware, and "
    "continuity-preserving. Output only bullet points starting with '\u2022'.";

// Bytes plus 3, divided by 4.
int64_t token_size(std::string_view text);
int64_t estimate_prompt_tokens(const std::vector<model::ChatMessage>& history,
                               std::string_view system_prompt);

// Warns from 70 % of the window on and compacts from 82 % when auto-compaction is on.
CompactionOutcome fit_history_to_context(const model::SettingsPayload& settings,
                                         const std::vector<model::ChatMessage>& history,
                                         std::string_view system_prompt,
                                         const std::optional<std::string>& previous_summary);

// Keeps the newest 8 messages and the salient older ones; summarises the rest.
CompactionOutcome compact_history(const model::SettingsPayload& settings,
                                  const std::vector<model::ChatMessage>& history,
                                  const std::optional<std::string>& previous_summary);

std::vector<std::string> compaction_transcript_lines(const std::vector<model::ChatMessage>& older,
                                                     const std::set<std::size_t>& kept);

std::string build_compaction_prompt(const std::optional<std::string>& previous_summary,
                                    std::string_view older_transcript,
                                    std::string_view kept_transcript);

Result<std::string> request_compaction_summary(const model::SettingsPayload& settings,
                                               std::string_view compaction_prompt);

// The system prompt with the summary appended.
std::string append_summary(std::string_view system_prompt, std::string_view summary);

// Stores the summary, its size, the time and the raised count; failures are dropped.
void store_compaction(db::Connection& db, std::string_view conversation_id,
                      std::string_view summary);

}  // namespace velmora::llm
