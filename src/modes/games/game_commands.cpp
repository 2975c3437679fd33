/*
 * Runs the game commands: start, resume, dashboard, complete and submit a turn. Each opens its own
 * database connection and loads the settings before doing anything else, and passes the first
 * error straight back. Start, resume and complete end in resume_by_id, which reads the stored
 * session again and builds the reply from it, so the page sees what was saved. Submitting a turn
 * only prepares a call scope and leaves the rest to play_game_turn.
 */
#include "modes/games/game_commands.hpp"

#include "core/strict_reader.hpp"
#include "db/mode_sessions.hpp"
#include "modes/games/closer_cards.hpp"
#include "modes/games/completion.hpp"
#include "modes/games/dashboard.hpp"
#include "modes/games/game_actions.hpp"
#include "modes/games/session_view.hpp"
#include "modes/games/trivia_trail.hpp"
#include "modes/games/word_ladder.hpp"
#include "modes/mode_provider.hpp"
#include "modes/session_locks.hpp"

namespace velmora::modes::games {
namespace {

// Gives a pointer into the catalog, or null when the id is unknown; the match is exact and
// case-sensitive.
const GameCatalogEntry* find_game(std::string_view id) {
    for (const auto& entry : game_catalog) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

// Any id other than the first two gets a Word Ladder state, so the id has to be checked
// beforehand. start_game_session does this with find_game.
json::Json initial_state(std::string_view game_id, std::string_view companion_name) {
    if (game_id == closer_cards_id) return model::to_value(initial_closer_cards_state());
    if (game_id == trivia_trail_id) return model::to_value(initial_trivia_state());
    return model::to_value(initial_word_ladder_state(companion_name));
}

// Builds the reply for a stored session without changing it. A missing record or a state that
// cannot be shown as a view is an error, whereas unreadable memory text is tolerated.
Result<model::ModeTurnResponse> resume_by_id(db::Connection& db,
                                             const model::SettingsPayload& settings,
                                             std::string_view session_id) {
    auto record = db::load_mode_session(db, session_id);
    if (!record) return fail(std::move(record.error()));
    auto view =
        build_game_view(record->mode_key, record->session_state_json, settings.companion_name);
    if (!view) return fail(std::move(view.error()));
    model::ModeTurnResponse out;
    if (record->memory_json) {
        // When the stored memory does not parse, the candidate is left out and the session still
        // opens.
        if (auto memory = json::parse_bounded(*record->memory_json)) {
            out.memory_candidates.push_back({record->title, std::move(*memory)});
        }
    }
    // The phase has to be copied out before the view is moved into the reply below. A view with no
    // phase string falls back to "question", which build_game_actions treats as a phase still
    // waiting for input.
    const auto phase = view->find("phase");
    const std::string phase_text =
        phase != view->end() && phase->is_string() ? phase->get<std::string>() : "question";
    out.session = model::mode_session_summary(*record);
    out.ui_state = std::move(*view);
    // Feedback appears only if the record holds a summary, and it carries the mode status saved
    // with the session, not the current one.
    if (record->summary) {
        out.assistant_feedback = model::ModeFeedback{*record->summary, record->mode_status, {}};
    }
    out.next_actions = build_game_actions(record->mode_key, record->status, phase_text);
    out.mode_status = record->mode_status;
    return out;
}

}  // namespace

Result<model::ModeTurnResponse> start_game_session(const db::Opener& opener,
                                                   const model::StartGameSessionRequest& request) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = load_mode_provider(*db);
    if (!settings) return fail(std::move(settings.error()));
    const std::string status = mode_provider_status(*settings);
    const GameCatalogEntry* game = find_game(request.game_id);
    if (game == nullptr) return fail("Unknown game id: " + request.game_id);
    // Starts run on worker threads: two at once must not both find no game and both insert one.
    const SessionLock starting = lock_mode_session("start:games");
    // The lock object lives until the function returns, so this lookup, the insert and the
    // "started" event all happen under it. Moving the lookup above the lock would let two starts
    // both see no running game.
    auto active = db::find_in_progress_mode_session(*db, "games");
    if (!active) return fail(std::move(active.error()));
    // Starting the game that is already running continues it: no second session is created and its
    // progress is kept.
    if (*active && (*active)->mode_key == game->id)
        return resume_by_id(*db, *settings, (*active)->id);
    // The outer result says whether the query worked, the inner optional whether a session was
    // found, hence the double dereference below. If trivia is running and Closer Cards is
    // requested, the reply shows the trivia session on the dashboard with one resume action, and
    // nothing is inserted.
    if (*active) {
        // Another game is running: show it rather than silently dropping it.
        auto recent = db::list_recent_mode_sessions(*db);
        if (!recent) return fail(std::move(recent.error()));
        model::ModeTurnResponse out;
        out.session = model::mode_session_summary(**active);
        out.ui_state =
            build_games_dashboard_view(settings->companion_name, status, *active, *recent);
        // The feedback is marked "limited" whatever the provider status is, because this text is
        // fixed and not a model reply. The real status still goes into mode_status.
        out.assistant_feedback = model::ModeFeedback{
            "There is already a game in progress. Resume or close it first so nothing gets "
            "silently discarded.",
            "limited",
            {}};
        out.next_actions = {{"resume", "Resume current game", "resume", true}};
        out.mode_status = status;
        return out;
    }
    // The state is created with the companion name from the current settings, and the provider
    // status of this moment is saved with the session.
    auto created = db::insert_mode_session(*db, "games", game->id, game->title, status,
                                           initial_state(game->id, settings->companion_name));
    if (!created) return fail(std::move(created.error()));
    if (auto event = db::record_mode_event(*db, created->id, "started", {{"gameId", game->id}});
        !event) {
        return fail(std::move(event.error()));
    }
    return resume_by_id(*db, *settings, created->id);
}

Result<model::ModeTurnResponse> resume_game_session(
    const db::Opener& opener, const model::ResumeGameSessionRequest& request) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = load_mode_provider(*db);
    if (!settings) return fail(std::move(settings.error()));
    return resume_by_id(*db, *settings, request.session_id);
}

Result<model::ModeTurnResponse> get_games_dashboard(const db::Opener& opener) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = load_mode_provider(*db);
    if (!settings) return fail(std::move(settings.error()));
    const std::string status = mode_provider_status(*settings);
    auto active = db::find_in_progress_mode_session(*db, "games");
    if (!active) return fail(std::move(active.error()));
    auto recent = db::list_recent_mode_sessions(*db);
    if (!recent) return fail(std::move(recent.error()));
    model::ModeTurnResponse out;
    // Without a game in progress the session and the actions keep their empty defaults, while the
    // dashboard itself is still filled in.
    if (*active) {
        out.session = model::mode_session_summary(**active);
        out.next_actions = {{"resume", "Resume session", "resume", true}};
    }
    out.ui_state = build_games_dashboard_view(settings->companion_name, status, *active, *recent);
    out.assistant_feedback = model::ModeFeedback{
        status == "live"
            ? settings->companion_name +
                  " is ready to respond with the connected model while the rule systems stay "
                  "deterministic."
            : std::string("Games can run in limited mode right now, but contextual companion "
                          "replies need a connected provider."),
        status,
        {}};
    out.mode_status = status;
    return out;
}

Result<model::ModeTurnResponse> complete_game_session(
    const db::Opener& opener, const model::CompleteGameSessionRequest& request) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = load_mode_provider(*db);
    if (!settings) return fail(std::move(settings.error()));
    const std::string status = mode_provider_status(*settings);
    auto record = db::load_mode_session(*db, request.session_id);
    if (!record) return fail(std::move(record.error()));
    // A session that is already completed skips the whole block, so completing it twice returns
    // the stored result and does not rebuild the summary or the memory.
    if (record->status != "completed") {
        // Works from the state in the database; the request supplies just the session id. If the
        // state does not read, the command fails before any update and the session keeps its
        // status.
        auto completion = build_game_completion(record->mode_key, record->session_state_json,
                                                settings->companion_name);
        if (!completion) return fail(std::move(completion.error()));
        // The state already read as the game's record, so it reads as a value too.
        auto value = json::parse_bounded(record->session_state_json);
        if (!value) return fail(std::move(value.error()));
        // The values are positional: status, summary, hand-off title, opener, memory text. Four of
        // them are texts of the same kind, so a changed order would compile and store them in the
        // wrong places.
        db::ModeSessionChange change{"completed", completion->summary, completion->handoff_title,
                                     completion->handoff_opener, json::dump(completion->memory)};
        if (auto updated = db::update_mode_session(*db, *record, *value, change, status);
            !updated) {
            return fail(std::move(updated.error()));
        }
    }
    return resume_by_id(*db, *settings, request.session_id);
}

Result<model::ModeTurnResponse> submit_game_turn(const db::Opener& opener, host::AppHandle& app,
                                                 const model::SubmitGameTurnRequest& request) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = load_mode_provider(*db);
    if (!settings) return fail(std::move(settings.error()));
    // The database and settings results are checked above because the scope dereferences both.
    const db::CallScope scope{*db, *settings, time::wall_clock(), opener.db_path()};
    return play_game_turn(scope, app, request);
}

}  // namespace velmora::modes::games
