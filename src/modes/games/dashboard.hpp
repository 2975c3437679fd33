#pragma once

// The games dashboard the page shows.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "model/modes.hpp"
#include "modes/games/game_content.hpp"

namespace velmora::modes::games {

json::Json game_card_json(const GameCatalogEntry& entry);
// One row per session, at most the first six.
json::Json games_dashboard_json(const std::vector<model::ModeSessionRecord>& sessions);

json::Json build_games_dashboard_view(std::string_view companion_name, std::string_view mode_status,
                                      const std::optional<model::ModeSessionRecord>& active,
                                      const std::vector<model::ModeSessionRecord>& recent);

}  // namespace velmora::modes::games
