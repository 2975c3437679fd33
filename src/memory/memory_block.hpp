#pragma once

// The memory block of the system prompt: the chosen memories as plain text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "model/memory.hpp"

namespace velmora::memory {

// A stored fraction as a whole percentage, ties to even: 0.555 -> "56", 0.005 -> "0".
std::string format_percent(double fraction);

// The most characters of the memory block before its closing rules; the rest is dropped and
// named on standard error.
inline constexpr std::size_t memory_prompt_limit = 16000;

// Empty when there is nothing to tell; never ends with a line feed.
std::string format_memory_block(std::string_view display_name,
                                const std::vector<model::MemoryEpisode>& episodes,
                                const std::vector<model::SemanticFact>& facts,
                                const std::vector<model::ProceduralPreference>& preferences,
                                const std::vector<model::RelationshipEvent>& events,
                                const model::RelationshipState& state,
                                const std::optional<std::string>& learning_line);

// "Spanish learning: 3 lessons completed, ..." or none before the first lesson.
std::optional<std::string> format_learning_progress(db::Connection& db);

}  // namespace velmora::memory
