/*
 * Binds the course's entry points to rows of the command table. Each wrapper here adds the
 * process-wide system clock to the arguments it is given and hands the call on, so the functions
 * behind them stay free to run on another clock. A result or error passes back through the wrapper
 * unchanged.
 */
#include "learning/commands.hpp"

#include "db/opener_arg.hpp"
#include "learning/dashboard.hpp"
#include "learning/lesson_start.hpp"
#include "learning/review.hpp"
#include "learning/turn_engine.hpp"
#include "model/learning.hpp"

namespace velmora::learning {
namespace {

const Clock& system_clock() {
    // Built on the first call and kept until the process ends, so the reference returned stays
    // valid for callers that hold on to it during their work.
    static const Clock clock = system_now;
    return clock;
}

Result<model::ModeTurnResponse> dashboard_command(const db::Opener& opener) {
    return get_learning_dashboard(opener, system_clock());
}

Result<model::ModeTurnResponse> start_command(const db::Opener& opener,
                                              const model::StartLearningSessionRequest& request) {
    return start_learning_session(opener, request, system_clock());
}

Result<model::ModeTurnResponse> turn_command(const db::Opener& opener, host::AppHandle& app,
                                             const model::SubmitLearningTurnRequest& request) {
    // The one wrapper that also passes a worker thread token and the app handle; its row below is
    // marked held where the others are ordered.
    return submit_learning_turn(core::WorkerThread{}, opener, app, request, system_clock());
}

Result<model::ModeTurnResponse> queue_command(const db::Opener& opener) {
    return get_review_queue(opener, system_clock());
}

Result<model::ModeTurnResponse> rate_command(const db::Opener& opener,
                                             const model::RateReviewItemRequest& request) {
    return rate_review_item(opener, request, system_clock());
}

}  // namespace

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    // Static because the returned span only points at the rows; a local array would be gone once
    // the function returned.
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("get_learning_dashboard", ordered, dashboard_command, db::opener),
        VELMORA_COMMAND("start_learning_session", ordered, start_command, db::opener,
                        record<model::StartLearningSessionRequest>("request")),
        VELMORA_COMMAND("submit_learning_turn", held, turn_command, db::opener, handle,
                        record<model::SubmitLearningTurnRequest>("request")),
        VELMORA_COMMAND("get_review_queue", ordered, queue_command, db::opener),
        VELMORA_COMMAND("rate_review_item", ordered, rate_command, db::opener,
                        record<model::RateReviewItemRequest>("request")),
    };
    return rows;
}

}  // namespace velmora::learning
