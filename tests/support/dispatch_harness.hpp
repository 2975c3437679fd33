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
    host::StateRegistry states;

    host::Context context() { return {&app, &states, &core::Runtime::instance()}; }

    // The answer, or nullopt when no command matched the name.
    std::optional<host::Answer> call(std::string name,
                                     host::Call::Payload payload = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<host::Answer>>();
        auto answered = promise->get_future();
        host::Call call{std::move(name), std::move(payload),
                        [promise](host::Answer answer) { promise->set_value(answer); }};
        if (!dispatch::dispatch_command(call, context())) return std::nullopt;
        return answered.get();
    }
};

}  // namespace velmora::testing
