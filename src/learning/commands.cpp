#include "learning/commands.hpp"

#include "learning/dashboard.hpp"
#include "learning/lesson_start.hpp"
#include "learning/review.hpp"
#include "learning/turn_engine.hpp"
#include "model/learning.hpp"

namespace velmora::learning {
namespace {

const Clock& system_clock() {
    static const Clock clock = system_now;
    return clock;
}

Result<model::ModeTurnResponse> dashboard_command(const host::AppState& state) {
    return get_learning_dashboard(state, system_clock());
}

Result<model::ModeTurnResponse> start_command(const host::AppState& state,
                                              const model::StartLearningSessionRequest& request) {
    return start_learning_session(state, request, system_clock());
}

Result<model::ModeTurnResponse> turn_command(const host::AppState& state, host::AppHandle& app,
                                             const model::SubmitLearningTurnRequest& request) {
    return submit_learning_turn(state, app, request, system_clock());
}

Result<model::ModeTurnResponse> queue_command(const host::AppState& state) {
    return get_review_queue(state, system_clock());
}

Result<model::ModeTurnResponse> rate_command(const host::AppState& state,
                                             const model::RateReviewItemRequest& request) {
    return rate_review_item(state, request, system_clock());
}

}  // namespace

std::span<const host::CommandEntry> commands() {
    using namespace host;
    using enum Runs;
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("get_learning_dashboard", sync, dashboard_command, state),
        VELMORA_COMMAND("start_learning_session", sync, start_command, state,
                        record<model::StartLearningSessionRequest>("request")),
        VELMORA_COMMAND("submit_learning_turn", held, turn_command, state, handle,
                        record<model::SubmitLearningTurnRequest>("request")),
        VELMORA_COMMAND("get_review_queue", sync, queue_command, state),
        VELMORA_COMMAND("rate_review_item", sync, rate_command, state,
                        record<model::RateReviewItemRequest>("request")),
    };
    return rows;
}

}  // namespace velmora::learning
