#include "modes/commands.hpp"

#include "model/modes.hpp"
#include "modes/games/game_commands.hpp"

namespace velmora::modes {

std::span<const host::CommandEntry> commands() {
    using namespace host;
    using enum Runs;
    using namespace games;
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("start_game_session", sync, start_game_session, state,
                        record<model::StartGameSessionRequest>("request")),
        VELMORA_COMMAND("resume_game_session", sync, resume_game_session, state,
                        record<model::ResumeGameSessionRequest>("request")),
        VELMORA_COMMAND("submit_game_turn", held, submit_game_turn, state, handle,
                        record<model::SubmitGameTurnRequest>("request")),
        VELMORA_COMMAND("complete_game_session", sync, complete_game_session, state,
                        record<model::CompleteGameSessionRequest>("request")),
        VELMORA_COMMAND("get_games_dashboard", sync, get_games_dashboard, state),
    };
    return rows;
}

}  // namespace velmora::modes
