#pragma once

#include <future>
#include <string>

#include "core/runtime.hpp"
#include "dispatch/dispatch.hpp"
#include "support/recording_app_handle.hpp"

namespace velmora::testing {

// Dispatches calls the way a shell does and waits for their answers. It owns the runtime its
// async commands and their background tasks run on; being the last member, the runtime lets that
// work finish before the handle and the state go.
struct DispatchHarness {
    RecordingAppHandle app;
    host::StateRegistry states;
    core::Runtime runtime;

    DispatchHarness() = default;
    // A command pool this small, for tests of what may hold its workers.
    explicit DispatchHarness(std::size_t max_workers) : runtime(max_workers) {}

    command::Context context() { return {&app, &states, &runtime}; }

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
