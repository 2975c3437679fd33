// The stored game states: a session's state text read strictly as each game's record, and the
// completion built from it.

#include <string>

#include "harness.hpp"
#include "model/modes.hpp"
#include "modes/games/completion.hpp"
#include "modes/games/game_states.hpp"

namespace {

namespace games = velmora::modes::games;
namespace json = velmora::json;

// What a turn stores reads back as the same record.
template <class State>
void read_state(const char* where, velmora::Result<State> (*read)(std::string_view),
                std::string_view text) {
    auto state = read(text);
    velmora::fuzz::note(where, state);
    if (!state) return;
    const std::string written = json::dump(velmora::model::to_value(*state));
    auto again = read(written);
    VELMORA_FUZZ_CHECK(again.has_value());
    VELMORA_FUZZ_CHECK(json::dump(velmora::model::to_value(*again)) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    read_state("closer", games::closer_cards_state_from_json, text);
    read_state("trivia", games::trivia_trail_state_from_json, text);
    read_state("ladder", games::word_ladder_state_from_json, text);
    for (const char* game : {"closer-cards", "trivia-trail", "word-ladder"}) {
        auto completion = games::build_game_completion(game, text, "Zudiz");
        if (completion) (void)json::dump(completion->memory);
    }
    return 0;
}
