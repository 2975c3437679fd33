#pragma once

// Which threads may call a function, written into its declaration and, where a wrong thread
// would break something, into each call.

#include <cassert>

// Marks a declaration (a function, or a class whose every member) that every thread may call:
// it takes its own locks, or hops to the thread its work needs. Expands to nothing.
#define VELMORA_ANY_THREAD

namespace velmora::core {

// Names the calling thread the main thread: the one that runs the window's loop.
void bind_main_thread();
// True on the thread named by bind_main_thread; false everywhere while none is named.
bool is_main_thread();
bool main_thread_bound();

// Taken first by a function that only the main thread may call, so that each call says where it
// runs: `request_quit(core::MainThread{}, shell, 0)`. Debug builds check the claim.
struct MainThread {
    MainThread() { assert((!main_thread_bound() || is_main_thread()) && "off the main thread"); }
};

// Taken first by a function that blocks (on a model, a child, the network), so that each call
// says it keeps the main thread free. Debug builds check the claim.
struct WorkerThread {
    WorkerThread() { assert(!is_main_thread() && "blocking call on the main thread"); }
};

}  // namespace velmora::core
