/*
 * Lists the game commands as table rows, each joining a command name to its handler, its way of
 * running and the arguments it is given. Only submit_game_turn is marked held and receives the app
 * handle; the other four are ordered.
 */
#include "modes/commands.hpp"

#include "db/opener_arg.hpp"
#include "model/modes.hpp"
#include "modes/games/game_commands.hpp"

namespace velmora::modes {

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    using namespace games;
    // Static because the returned span only points at the rows: a local array would be gone once
    // the function returned.
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("start_game_session", ordered, start_game_session, db::opener,
                        record<model::StartGameSessionRequest>("request")),
        VELMORA_COMMAND("resume_game_session", ordered, resume_game_session, db::opener,
                        record<model::ResumeGameSessionRequest>("request")),
        VELMORA_COMMAND("submit_game_turn", held, submit_game_turn, db::opener, handle,
                        record<model::SubmitGameTurnRequest>("request")),
        VELMORA_COMMAND("complete_game_session", ordered, complete_game_session, db::opener,
                        record<model::CompleteGameSessionRequest>("request")),
        VELMORA_COMMAND("get_games_dashboard", ordered, get_games_dashboard, db::opener),
    };
    return rows;
}

}  // namespace velmora::modes
