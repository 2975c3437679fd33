#pragma once

// The program's first steps: the start-up lines, the test seams, the start-up thread.

#include <functional>

namespace velmora::app {

// Writes the two "[startup]" lines to standard error.
void print_startup_lines();

// Points hosted services at the loopback fakes named by VELMORA_TEST_HOSTED_BASES, if set, and
// says on standard error which entries it ignored.
void apply_test_hosted_bases();

// Runs `build` on a thread with an 8 MiB stack and waits for it. Ends the process with 101 when
// the thread cannot be made or `build` throws, as a failed start must.
void run_on_startup_thread(const std::function<void()>& build);

}  // namespace velmora::app
