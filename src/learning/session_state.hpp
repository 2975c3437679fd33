#pragma once

// A running lesson's state as stored text, the lesson view shown at every step, and the actions
// the view offers. Nothing here touches the database, the clock or a model.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "model/learning.hpp"
#include "model/modes.hpp"

namespace velmora::learning {

// The reader's message, with its line and column, when the text is not a lesson state.
Result<model::LearningSessionState> learning_state_from_json(std::string_view text);

// All ten keys, null for an absent text; keys sort as in every stored state.
json::Json learning_state_to_json_value(const model::LearningSessionState& state);

model::LearningSessionState new_learning_session_state(std::string_view lesson_id,
                                                       std::string started_at);

// 0 to 5 for the six step names (exact, case-sensitive); 0 for any other text.
int step_index(std::string_view step);

json::Json lesson_vocabulary_json(std::span<const model::CurriculumVocab> vocabulary);

// The `uiState` of a lesson response, kind "learning-session".
json::Json build_learning_session_view(const model::LearningSessionState& state,
                                       const model::CurriculumLesson& lesson);

// One action for the step while the session runs; the two hand-off actions once it is
// "completed".
std::vector<model::ModeAction> build_learning_actions(std::string_view status,
                                                      std::string_view step);

}  // namespace velmora::learning
