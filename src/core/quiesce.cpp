/*
 * Winds the process down under one shared deadline: refuse new commands, cancel transfers and
 * children, then poll the runtime until its tasks are gone or time is up. Refusing comes first, so
 * that new commands do not keep adding work during the cancelling.
 */
#include "core/quiesce.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "core/child_process.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"

namespace velmora::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds poll_interval{5};

std::atomic<bool> winding_down = false;
std::mutex deadline_mutex;
std::optional<Clock::time_point> deadline;

}  // namespace

bool taking_commands() {
    return !winding_down.load();
}

bool quiesce(Runtime& runtime) {
    Clock::time_point until;
    {
        std::lock_guard lock(deadline_mutex);
        // Changed under the same lock as in resume(), so the flag and the deadline move together.
        winding_down.store(true);
        if (!deadline) deadline = Clock::now() + quiesce_limit;
        until = *deadline;
    }
    http::cancel_all();
    cancel_children();
    // The runtime's own count of tasks, polled: a task that ends wakes nobody here.
    const std::size_t own = on_runtime_task() ? 1 : 0;
    while (runtime.pending() > own) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

void resume() {
    std::lock_guard lock(deadline_mutex);
    deadline.reset();
    http::resume_requests();
    resume_children();
    winding_down.store(false);
}

}  // namespace velmora::core
