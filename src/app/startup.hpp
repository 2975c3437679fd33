#pragma once

#include <functional>

namespace velmora::app {

// Writes the two "[startup]" lines to standard error.
void print_startup_lines();

// Runs `build` on a thread with an 8 MiB stack and waits for it. Ends the process with 101 when
// the thread cannot be made or `build` throws, as a failed start must.
void run_on_startup_thread(const std::function<void()>& build);

}  // namespace velmora::app
