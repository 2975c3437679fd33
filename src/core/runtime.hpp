#pragma once

// The worker pools and lanes every background task runs on.

#include <chrono>
#include <cstddef>
#include <functional>

namespace velmora::core {

// The async runtime: a worker pool for quick tasks that grows while every worker is busy, up to a
// bound, beyond which tasks wait in the queue; a held pool, bounded the same way, for the tasks
// that wait on a provider or a child process (a command's model call runs there, holding its
// worker until its HTTP limits end it); a small background lane for the work no caller waits for (the model calls for titles and memory); and a
// serial lane that runs its tasks one after another. Tasks never let an exception escape: one that
// throws is caught and reported on stderr.
class Runtime {
  public:
    using Task = std::move_only_function<void()>;
    // The pool a thread works for; `none` for a thread of no runtime (the window's).
    enum class Lane { none, workers, held, background, serial };
    static Lane current_lane();

    // A held task (a model call) can hold its worker for minutes, so the bound is generous.
    static constexpr std::size_t default_max_workers = 256;
    // Background tasks at once; the rest wait their turn in the lane's queue.
    static constexpr std::size_t background_workers = 4;

    explicit Runtime(std::size_t max_workers = default_max_workers);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(Task task);
    // For tasks that wait on a provider or a child for long: a pool of their own, bounded the
    // same way, so that when it is full, spawn() still finds a worker.
    void spawn_held(Task task);
    // Work no caller waits for (a title, a reply's memory): a lane of its own with a few workers,
    // so however much of it waits on a provider, no command waits behind it.
    void spawn_background(Task task);
    // One lane, one task at a time in the order given: each starts once the one before it has
    // ended, on a worker of its own, so a task waiting there holds back only the lane.
    void spawn_serial(Task task);
    // Whether a task of the lane is queued or running.
    bool serial_busy() const;

    // Blocks until no task is queued or running (tasks spawned by tasks included).
    void wait_idle();
    // The same, for at most `limit`; answers whether the runtime went idle.
    bool wait_idle_for(std::chrono::milliseconds limit);

    std::size_t pending() const;

    // Workers of the worker pool alive now, and the most there have been at once.
    std::size_t worker_count() const;
    std::size_t peak_worker_count() const;

  private:
    struct Impl;
    Impl* m_impl;
};

// Whether the calling thread is running a task of a runtime.
bool on_runtime_task();

}  // namespace velmora::core
