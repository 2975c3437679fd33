#pragma once

// Starting a lesson: a new "learn" session at the teach step, the running one resumed, or, while
// another lesson runs, the dashboard with a notice. One lesson runs at a time.

#include "core/result.hpp"
#include "db/opener.hpp"
#include "learning/clock.hpp"
#include "model/learning.hpp"
#include "model/modes.hpp"

namespace velmora::learning {

Result<model::ModeTurnResponse> start_learning_session(
    const db::Opener& opener, const model::StartLearningSessionRequest& request,
    const Clock& clock);

}  // namespace velmora::learning
