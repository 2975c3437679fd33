// The frame every game turn passes through: load, let the game's rules decide, wait for the
// companion's line where one is asked, then save or complete.

#include "db/mode_sessions.hpp"
#include "modes/games/closer_cards.hpp"
#include "modes/games/completion.hpp"
#include "modes/games/game_actions.hpp"
#include "modes/games/game_commands.hpp"
#include "modes/games/game_turns.hpp"
#include "modes/games/trivia_trail.hpp"
#include "modes/games/word_ladder.hpp"
#include "modes/mode_provider.hpp"
#include "modes/session_locks.hpp"

namespace velmora::modes::games {
namespace {

// Carries one turn through the templates below. The references point at objects owned by the
// caller of `play_game_turn`, so a `Turn` must not outlive that call; `mode_status` and `record`
// are its own copies.
struct Turn {
    const db::CallScope& scope;
    host::AppHandle& app;
    const model::SubmitGameTurnRequest& request;
    db::Connection& db;
    const model::SettingsPayload& settings;
    std::string mode_status;
    model::ModeSessionRecord record;
};

// How the frame treats one game's state.
template <class State>
struct GameFrame {
    // Plain function pointers, so each game's functions must match these signatures exactly and
    // cannot capture anything.
    Result<State> (*read)(std::string_view);
    json::Json (*view)(const State&, std::string_view);
    TurnOutcome (*play)(State&, const TurnInput&);
    std::string_view saving_phase;  // used when the view names no phase
    std::string_view completion_phase;
};

// A view without a phase, or with one that is not a string, gives `otherwise` instead of an error.
std::string view_phase(const json::Json& view, std::string_view otherwise) {
    const auto phase = view.find("phase");
    return phase != view.end() && phase->is_string() ? phase->get<std::string>()
                                                     : std::string(otherwise);
}

// Stores a turn that leaves the game running, then builds the response. The feedback goes only
// into the response; the recorded event holds just the action and the game's id.
template <class State>
Result<model::ModeTurnResponse> save_turn(Turn& turn, const GameFrame<State>& game,
                                          const State& state,
                                          std::optional<model::ModeFeedback> feedback) {
    const json::Json event{{"action", turn.request.action}, {"gameId", turn.record.mode_key}};
    {
        // The state and its event land together or not at all.
        auto tx = db::Transaction::begin(turn.db, db::Transaction::Mode::immediate);
        if (!tx) return fail(std::move(tx.error()));
        if (auto ok = db::record_mode_event(turn.db, turn.record.id, "turn", event); !ok) {
            return fail(std::move(ok.error()));
        }
        // The empty change marks this as an ordinary turn; `complete_turn` passes a filled one.
        if (auto ok = db::update_mode_session(turn.db, turn.record, model::to_value(state), {},
                                              turn.mode_status);
            !ok) {
            return fail(std::move(ok.error()));
        }
        // The commit comes before the response is built, so a turn that was not stored is never
        // reported as played. The block ends here to close the transaction's scope first.
        if (auto ok = tx->commit(); !ok) return fail(std::move(ok.error()));
    }
    model::ModeTurnResponse out;
    out.session = model::mode_session_summary(turn.record);
    out.ui_state = game.view(state, turn.settings.companion_name);
    out.assistant_feedback = std::move(feedback);
    out.next_actions = build_game_actions(turn.record.mode_key, turn.record.status,
                                          view_phase(out.ui_state, game.saving_phase));
    out.mode_status = turn.mode_status;
    return out;
}

// Ends the game: builds the summary, handoff and memory from the final state, stores them with the
// session, and returns them to the page.
template <class State>
Result<model::ModeTurnResponse> complete_turn(Turn& turn, const GameFrame<State>& game,
                                              const State& state) {
    // Encoded afresh from the state in memory, because `record.session_state_json` still holds the
    // text loaded at the start of the turn.
    const std::string state_text = json::dump(json::encode(state));
    auto completion =
        build_game_completion(turn.record.mode_key, state_text, turn.settings.companion_name);
    // Nothing has been written yet, so a failed completion leaves the stored session as it was.
    if (!completion) return fail(std::move(completion.error()));
    const db::ModeSessionChange change{"completed", completion->summary, completion->handoff_title,
                                       completion->handoff_opener, json::dump(completion->memory)};
    if (auto ok = db::update_mode_session(turn.db, turn.record, model::to_value(state), change,
                                          turn.mode_status);
        !ok) {
        return fail(std::move(ok.error()));
    }
    model::ModeTurnResponse out;
    out.session = model::mode_session_summary(turn.record);
    out.ui_state = game.view(state, turn.settings.companion_name);
    // The closing line is the completion's own opener; no model is asked on this path.
    out.assistant_feedback =
        model::ModeFeedback{completion->handoff_opener, turn.mode_status, std::nullopt};
    out.memory_candidates.push_back({completion->handoff_title, completion->memory});
    // The phase is the frame's fixed one, not read from the view as in `save_turn`.
    out.next_actions =
        build_game_actions(turn.record.mode_key, turn.record.status, game.completion_phase);
    out.mode_status = turn.mode_status;
    return out;
}

// Runs the game's rules on the parsed state and acts on their outcome. The rules change only this
// local copy, so a refused turn returns its message as the error and stores nothing.
template <class State>
Result<model::ModeTurnResponse> play(Turn& turn, const GameFrame<State>& game) {
    auto state = game.read(turn.record.session_state_json);
    if (!state) return fail(std::move(state.error()));
    const TurnInput input{turn.request.action, turn.request.payload, turn.settings.companion_name,
                          turn.mode_status};
    TurnOutcome outcome = game.play(*state, input);
    switch (outcome.kind) {
        case TurnOutcome::Kind::refuse:
            return fail(std::move(outcome.message));
        case TurnOutcome::Kind::save:
            return save_turn(turn, game, *state, std::move(outcome.feedback));
        case TurnOutcome::Kind::complete:
            return complete_turn(turn, game, *state);
        case TurnOutcome::Kind::ask_reply:
            // Leaves the switch for the one outcome that has to wait for a reply before saving.
            break;
    }
    // Reached only when a reply is wanted, so other turns skip the context and the model call.
    // `save_turn` begins its transaction after the reply is in, which keeps the wait outside it.
    const std::string context = build_companion_context(turn.db);
    model::ModeFeedback feedback = generate_mode_reply(
        {context, outcome.prompt, outcome.fallback, turn.scope, turn.app, turn.mode_status});
    // Has to run before `save_turn`, since it may change the state that is about to be stored, and
    // before `feedback` is moved away.
    outcome.after_reply(feedback);
    return save_turn(turn, game, *state, std::move(feedback));
}

const GameFrame<CloserCardsState> closer_frame{
    closer_cards_state_from_json, build_closer_cards_view, closer_cards_turn, "answer", "feedback"};
// Trivia Trail's view always names its phase, so "question" is only a stand-by here, while
// "result" picks the actions offered on completion.
const GameFrame<TriviaTrailState> trivia_frame{trivia_trail_state_from_json, build_trivia_view,
                                               trivia_trail_turn, "question", "result"};
const GameFrame<WordLadderState> ladder_frame{word_ladder_state_from_json, build_word_ladder_view,
                                              word_ladder_turn, "question", "result"};

}  // namespace

// Entry point of a turn: takes the session's lock, loads its record and hands both the record and
// the matching frame to `play`.
Result<model::ModeTurnResponse> play_game_turn(const db::CallScope& scope, host::AppHandle& app,
                                               const model::SubmitGameTurnRequest& request) {
    const std::string status = mode_provider_status(scope.settings);
    // Held until the turn is saved, the model call included.
    const SessionLock lock = lock_mode_session(request.session_id);
    // Loaded only once the lock is held, so a turn that had to wait starts from what the previous
    // one saved; loading earlier could overwrite that with older state.
    auto record = db::load_mode_session(scope.db, request.session_id);
    if (!record) return fail(std::move(record.error()));
    Turn turn{scope, app, request, scope.db, scope.settings, status, std::move(*record)};
    if (turn.record.mode_key == closer_cards_id) return play(turn, closer_frame);
    if (turn.record.mode_key == trivia_trail_id) return play(turn, trivia_frame);
    // Any other key is played as Word Ladder Relay, the same fallback `build_game_view` uses; the
    // two must stay in step when a game is added.
    return play(turn, ladder_frame);
}

}  // namespace velmora::modes::games
