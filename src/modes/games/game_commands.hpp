#pragma once

// The game commands: start, resume, complete and the dashboard (synchronous), and the turn
// engine's `submit_game_turn` (asynchronous).

#include "core/result.hpp"
#include "db/call_scope.hpp"
#include "db/opener.hpp"
#include "host/app_handle.hpp"
#include "model/modes.hpp"

namespace velmora::modes::games {

Result<model::ModeTurnResponse> start_game_session(const db::Opener& opener,
                                                   const model::StartGameSessionRequest& request);
Result<model::ModeTurnResponse> resume_game_session(const db::Opener& opener,
                                                    const model::ResumeGameSessionRequest& request);
Result<model::ModeTurnResponse> get_games_dashboard(const db::Opener& opener);
Result<model::ModeTurnResponse> complete_game_session(
    const db::Opener& opener, const model::CompleteGameSessionRequest& request);
Result<model::ModeTurnResponse> submit_game_turn(const db::Opener& opener, host::AppHandle& app,
                                                 const model::SubmitGameTurnRequest& request);

// The turn engine: one turn on the command's connection and settings.
Result<model::ModeTurnResponse> play_game_turn(const db::CallScope& scope, host::AppHandle& app,
                                               const model::SubmitGameTurnRequest& request);

}  // namespace velmora::modes::games
