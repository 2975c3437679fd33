#pragma once

// The action buttons of a game screen.

#include <string_view>
#include <vector>

#include "model/modes.hpp"

namespace velmora::modes::games {

// The buttons of a game screen; the first is the one primary action.
std::vector<model::ModeAction> build_game_actions(std::string_view game_id,
                                                  std::string_view session_status,
                                                  std::string_view phase);

}  // namespace velmora::modes::games
