// A stored lesson session's state text, read strictly, and what it is written back as.

#include "core/json.hpp"
#include "harness.hpp"
#include "learning/session_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace learning = velmora::learning;
    const auto text = velmora::fuzz::as_text(data, size);
    auto state = learning::learning_state_from_json(text);
    velmora::fuzz::note("learning", state);
    // Refused text is an ordinary outcome, already noted above; only accepted text has a state to
    // write back.
    if (!state) return 0;
    const std::string written = velmora::json::dump(learning::learning_state_to_json_value(*state));
    auto again = learning::learning_state_from_json(written);
    VELMORA_FUZZ_CHECK(again.has_value());
    // Compares the two dumps, not the input, since accepted text may differ from the writer's
    // output in spacing alone.
    VELMORA_FUZZ_CHECK(velmora::json::dump(learning::learning_state_to_json_value(*again)) ==
                       written);
    (void)learning::build_learning_actions("active", state->step);
    return 0;
}
