#pragma once

#include "app/state_registry.hpp"
#include "core/runtime.hpp"
#include "dispatch/call.hpp"
#include "shell/app_handle.hpp"

namespace velmora::dispatch {

// What the dispatcher hands to argument decoding and handlers.
struct Context {
    shell::AppHandle* app = nullptr;
    const app::StateRegistry* states = nullptr;
    core::Runtime* runtime = nullptr;
};

// Routes one call. Answers false, leaving the call untouched, when no command has that exact
// name; otherwise takes the call over, answers it once (now for sync commands, later from a
// runtime task for async ones) and answers true.
bool dispatch_command(Call& call, const Context& context);

// The shell's answer for a name no command matched.
std::string not_found_message(std::string_view name);

}  // namespace velmora::dispatch
