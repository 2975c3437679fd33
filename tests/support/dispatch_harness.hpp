#pragma once

#include <future>
#include <string>

#include "core/runtime.hpp"
#include "dispatch/dispatch.hpp"
#include "support/recording_app_handle.hpp"

namespace velmora::testing {

// Dispatches calls the way a shell does and waits for their answers.
struct DispatchHarness {
    RecordingAppHandle app;
    app::StateRegistry states;

    dispatch::Context context() { return {&app, &states, &core::Runtime::instance()}; }

    // The answer, or nullopt when no command matched the name.
    std::optional<dispatch::Answer> call(
        std::string name, dispatch::Call::Payload payload = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<dispatch::Answer>>();
        auto answered = promise->get_future();
        dispatch::Call call{std::move(name), std::move(payload),
                            [promise](dispatch::Answer answer) { promise->set_value(answer); }};
        if (!dispatch::dispatch_command(call, context())) return std::nullopt;
        return answered.get();
    }
};

}  // namespace velmora::testing
