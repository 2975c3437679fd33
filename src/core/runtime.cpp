#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::core {
namespace {

// Idle workers above the floor leave after this long without work.
constexpr auto idle_timeout = std::chrono::seconds(30);

// Tasks queued or running across both pools; wait_idle() waits for it to reach zero.
struct Outstanding {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t count = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++count;
    }
    void done() {
        std::lock_guard lock(mutex);
        if (--count == 0) idle.notify_all();
    }
};

// Tasks this thread is running now: a wind-down started by a task does not wait for itself.
thread_local int tasks_on_this_thread = 0;
thread_local Runtime::Lane lane_of_this_thread = Runtime::Lane::none;

void run_guarded(Runtime::Task& task) {
    ++tasks_on_this_thread;
    struct Leave {
        ~Leave() { --tasks_on_this_thread; }
    } leave;
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "WARNING: task failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "WARNING: task failed: unknown error\n");
    }
}

// Every worker is joined before its pool is gone: a thread still tearing itself down when the
// process exits runs its libraries' per-thread clean-up against their exit-time clean-up, and one
// of them loses. A worker that leaves while the pool runs on (idle, above the floor) parks its
// own handle for the next caller to join.
//
// A new worker starts only when every worker is busy running a task (one still starting counts
// as free): a burst of short tasks is served by the few workers there are, while a task that
// holds its worker for minutes never keeps a queued one waiting, up to `ceiling` workers.
struct Pool {
    Pool(Runtime::Lane lane, std::size_t floor, std::size_t ceiling,
         std::shared_ptr<Outstanding> outstanding)
        : lane(lane),
          floor(floor),
          ceiling(std::max<std::size_t>(ceiling, 1)),
          outstanding(std::move(outstanding)) {}

    const Runtime::Lane lane;
    const std::size_t floor;
    const std::size_t ceiling;
    const std::shared_ptr<Outstanding> outstanding;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable exited;
    std::deque<Runtime::Task> queue;
    std::unordered_map<std::thread::id, std::thread> running;
    std::vector<std::thread> finished;
    std::size_t live = 0;
    std::size_t peak = 0;
    // Lowered without the lock when a task ends, so a worker queueing for the lock is free.
    std::atomic<std::size_t> busy = 0;
    bool stopping = false;

    // Answers false when the pool no longer takes work.
    bool submit(Runtime::Task& task) {
        std::vector<std::thread> gone;
        {
            std::unique_lock lock(mutex);
            if (stopping) return false;
            outstanding->add();
            queue.push_back(std::move(task));
            if (grow_if_all_busy(lock)) work.notify_one();
            gone.swap(finished);
        }
        join_all(gone);
        return true;
    }

    // With the lock held. Answers false when the queued task was run here instead.
    bool grow_if_all_busy(std::unique_lock<std::mutex>& lock) {
        if (busy.load() < live || live >= ceiling) return true;
        try {
            // The new worker waits for the lock before it does anything, so it is listed first.
            std::thread worker([this] { work_loop(); });
            const auto id = worker.get_id();
            running.emplace(id, std::move(worker));
            ++live;
            peak = std::max(peak, live);
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "WARNING: could not start a worker: %s\n", error.what());
            if (live == 0) {
                // Nobody would ever take it: run it here rather than lose it.
                Runtime::Task orphan = std::move(queue.back());
                queue.pop_back();
                lock.unlock();
                run_guarded(orphan);
                orphan = nullptr;
                outstanding->done();
                lock.lock();
                return false;
            }
        }
        return true;
    }

    void work_loop() {
        lane_of_this_thread = lane;
        std::unique_lock lock(mutex);
        for (;;) {
            if (queue.empty()) {
                if (stopping) break;
                const bool woke =
                    work.wait_for(lock, idle_timeout, [&] { return stopping || !queue.empty(); });
                if (!woke && live > floor) break;
                continue;
            }
            Runtime::Task task = std::move(queue.front());
            queue.pop_front();
            ++busy;
            // What is left behind must not wait for this task to end.
            if (!queue.empty()) grow_if_all_busy(lock);
            lock.unlock();
            run_guarded(task);
            // Release what the task holds before it counts as finished.
            task = nullptr;
            --busy;
            outstanding->done();
            lock.lock();
        }
        if (auto self = running.extract(std::this_thread::get_id())) {
            finished.push_back(std::move(self.mapped()));
        }
        --live;
        exited.notify_all();
    }

    static void join_all(std::vector<std::thread>& threads) {
        for (auto& thread : threads) thread.join();
    }

    // Returns once every worker has ended, its thread included.
    void stop() {
        std::vector<std::thread> gone;
        {
            std::unique_lock lock(mutex);
            stopping = true;
            work.notify_all();
            exited.wait(lock, [&] { return live == 0; });
            gone.swap(finished);
        }
        join_all(gone);
    }

    std::size_t worker_count() {
        std::lock_guard lock(mutex);
        return live;
    }
    // A task is queued, or one has been taken and has not yet ended.
    bool has_work() {
        std::lock_guard lock(mutex);
        return !queue.empty() || busy.load() > 0;
    }
    std::size_t peak_worker_count() {
        std::lock_guard lock(mutex);
        return peak;
    }
};

}  // namespace

bool on_runtime_task() {
    return tasks_on_this_thread > 0;
}

struct Runtime::Impl {
    explicit Impl(std::size_t max_workers)
        : workers(std::make_unique<Pool>(Lane::workers, 2, max_workers, outstanding)),
          held(std::make_unique<Pool>(Lane::held, 0, max_workers, outstanding)),
          background(std::make_unique<Pool>(Lane::background, 0, background_workers, outstanding)),
          // One worker at most, taking its queue front first: the lane's order.
          serial(std::make_unique<Pool>(Lane::serial, 0, 1, outstanding)) {}

    std::shared_ptr<Outstanding> outstanding = std::make_shared<Outstanding>();
    std::unique_ptr<Pool> workers;
    std::unique_ptr<Pool> held;
    std::unique_ptr<Pool> background;
    std::unique_ptr<Pool> serial;
};

Runtime::Lane Runtime::current_lane() {
    return lane_of_this_thread;
}

Runtime::Runtime(std::size_t max_workers) : m_impl(new Impl(max_workers)) {}

Runtime::~Runtime() {
    // Let queued and running work finish (and what it spawns), then let the workers go.
    wait_idle();
    m_impl->workers->stop();
    m_impl->held->stop();
    m_impl->background->stop();
    m_impl->serial->stop();
    delete m_impl;
}

void Runtime::spawn(Task task) {
    if (!task) return;
    m_impl->workers->submit(task);
}

void Runtime::spawn_held(Task task) {
    if (!task) return;
    m_impl->held->submit(task);
}

void Runtime::spawn_background(Task task) {
    if (!task) return;
    m_impl->background->submit(task);
}

void Runtime::spawn_serial(Task task) {
    if (!task) return;
    m_impl->serial->submit(task);
}

bool Runtime::serial_busy() const {
    return m_impl->serial->has_work();
}

void Runtime::wait_idle() {
    auto& outstanding = *m_impl->outstanding;
    std::unique_lock lock(outstanding.mutex);
    outstanding.idle.wait(lock, [&] { return outstanding.count == 0; });
}

bool Runtime::wait_idle_for(std::chrono::milliseconds limit) {
    auto& outstanding = *m_impl->outstanding;
    std::unique_lock lock(outstanding.mutex);
    return outstanding.idle.wait_for(lock, limit, [&] { return outstanding.count == 0; });
}

std::size_t Runtime::worker_count() const {
    return m_impl->workers->worker_count();
}

std::size_t Runtime::peak_worker_count() const {
    return m_impl->workers->peak_worker_count();
}

std::size_t Runtime::pending() const {
    auto& outstanding = *m_impl->outstanding;
    std::lock_guard lock(outstanding.mutex);
    return outstanding.count;
}

}  // namespace velmora::core
