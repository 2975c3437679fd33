#pragma once

// Winding the back end down before the process is replaced (a restart into an update, the
// restart that follows deleting all data): no new command starts, transfers and child processes
// are cancelled, and the work already running gets a bounded time to finish its writes.

#include <chrono>
#include <string_view>

namespace velmora::core {

class Runtime;

// What a command answers when it is refused, or cut short, because the process is restarting.
inline constexpr std::string_view restarting_message = "request cancelled: the app is restarting";

// How long the work in flight gets, counted from the first call of quiesce().
inline constexpr std::chrono::milliseconds quiesce_limit{5000};

// False from quiesce() on, until resume(): the dispatcher then refuses every new command.
bool taking_commands();

// Stops taking commands, cancels every transfer and child process, and waits until no task of
// `runtime` runs but the caller's own, until the limit has passed. Later calls share the first
// call's deadline. Answers whether everything ended in time.
bool quiesce(Runtime& runtime);

// Takes commands, transfers and child processes again (a wind-down that was called off).
void resume();

}  // namespace velmora::core
