#pragma once

// One learner action inside a running lesson: move on, answer a step, ask the tutor, finish with
// a rating or leave. Grading never waits for a model; only the tutor's two lines may.

#include "core/result.hpp"
#include "core/thread_contract.hpp"
#include "db/opener.hpp"
#include "host/app_handle.hpp"
#include "learning/clock.hpp"
#include "model/learning.hpp"
#include "model/modes.hpp"

namespace velmora::learning {

// Waits for the model in live mode.
Result<model::ModeTurnResponse> submit_learning_turn(
    core::WorkerThread, const db::Opener& opener, host::AppHandle& app,
    const model::SubmitLearningTurnRequest& request, const Clock& clock);

}  // namespace velmora::learning
