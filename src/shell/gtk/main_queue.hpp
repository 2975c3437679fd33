#pragma once

// The queue of work for the GTK main thread.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "core/thread_contract.hpp"

namespace velmora::shell::gtk {

// Runs work on the GTK main thread. Tasks posted after `close` (or still queued then) are
// destroyed unrun, which wakes any thread waiting in `call`.
class MainQueue {
  public:
    using Task = std::move_only_function<void()>;

    // Marks the calling thread as the main thread.
    void bind_main_thread() { core::bind_main_thread(); }
    VELMORA_ANY_THREAD bool on_main_thread() const { return core::is_main_thread(); }

    VELMORA_ANY_THREAD void post(Task task);

    // Runs `fn` on the main thread and waits for its answer; runs it at once when already
    // there. Answers `if_stopped` when the loop no longer takes work.
    template <class R>
    VELMORA_ANY_THREAD R call(std::move_only_function<R()> fn, R if_stopped) {
        if (on_main_thread()) return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
        try {
            return future.get();
        } catch (const std::future_error&) {
            return if_stopped;
        }
    }

    void close();

  private:
    static int drain(void* self);

    std::mutex m_mutex;
    std::deque<Task> m_tasks;
    bool m_scheduled = false;
    bool m_closed = false;
};

}  // namespace velmora::shell::gtk
