/*
 * Builds the JSON for the games dashboard from the fixed catalog, the session in progress and the
 * recent sessions. build_games_dashboard_view puts the parts together, calling game_card_json for
 * each catalog entry and games_dashboard_json for the recent rows. It reads only its arguments and
 * the catalog, so the caller has to load the sessions and work out the mode status beforehand.
 */
#include "modes/games/dashboard.hpp"

#include <fmt/format.h>

namespace velmora::modes::games {

json::Json game_card_json(const GameCatalogEntry& entry) {
    json::Json outcomes = json::Json::array();
    for (const auto outcome : entry.outcomes) outcomes.push_back(outcome);
    return {{"id", entry.id},
            {"title", entry.title},
            {"summary", entry.summary},
            {"detail", entry.details},
            {"expectedMinutes", entry.expected_minutes},
            {"outcomes", std::move(outcomes)}};
}

json::Json games_dashboard_json(const std::vector<model::ModeSessionRecord>& sessions) {
    json::Json rows = json::Json::array();
    // Takes the first six in the order given and does not sort, so the caller's order decides
    // which sessions are shown.
    for (std::size_t i = 0; i < sessions.size() && i < 6; ++i) {
        const auto& s = sessions[i];
        // A session without a summary still gets the key, with null as its value, so the rows
        // share one shape.
        rows.push_back({{"id", s.id},
                        {"gameId", s.mode_key},
                        {"title", s.title},
                        {"summary", s.summary ? json::Json(*s.summary) : json::Json(nullptr)},
                        {"status", s.status},
                        {"updatedAt", s.updated_at}});
    }
    return rows;
}

json::Json build_games_dashboard_view(std::string_view companion_name, std::string_view mode_status,
                                      const std::optional<model::ModeSessionRecord>& active,
                                      const std::vector<model::ModeSessionRecord>& recent) {
    json::Json cards = json::Json::array();
    for (const auto& entry : game_catalog) cards.push_back(game_card_json(entry));
    // The mode status is passed through as given, but only the exact text "live" selects the
    // connected wording; any other value gets the limited-mode text. With no active session,
    // activeSession is null and the key remains.
    return {
        {"kind", "games-dashboard"},
        {"modeStatus", mode_status},
        {"sectionTitle", "Cooperative games with real continuity"},
        {"sectionSubtitle", fmt::format("Play with {} through deterministic loops that still "
                                        "react to what you actually do.",
                                        companion_name)},
        {"cards", std::move(cards)},
        {"activeSession",
         active ? model::to_value(model::mode_session_summary(*active)) : json::Json(nullptr)},
        {"recentSessions", games_dashboard_json(recent)},
        {"statusCopy",
         mode_status == "live"
             ? fmt::format("{} is using the connected model for contextual replies while the "
                           "rules stay deterministic.",
                           companion_name)
             : std::string("Games is in limited mode. Rules still work, but richer companion "
                           "feedback needs a connected provider.")},
    };
}

}  // namespace velmora::modes::games
