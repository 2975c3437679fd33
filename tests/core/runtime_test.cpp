/*
 * Drives the runtime's lanes with real threads: ordinary, held, background and serial tasks. The
 * usual pattern has one latch that tells the test its tasks are running and a second that keeps
 * them blocked, so counts are read while the state is known; the test then opens the second latch
 * and calls wait_idle. Tasks capture the test's locals by reference, so they have to finish before
 * those locals go. In some tests a broken runtime shows up as a hang and not as a failed check.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora::core {
namespace {

TEST(Runtime, RunsEveryTask) {
    Runtime runtime;
    std::atomic<int> ran = 0;
    for (int i = 0; i < 200; ++i) runtime.spawn([&] { ++ran; });
    // Needed for more than the count: ran is declared after the runtime and so destroyed before
    // it, and no task may still be using it by then.
    runtime.wait_idle();
    EXPECT_EQ(ran, 200);
    EXPECT_EQ(runtime.pending(), 0u);
}

TEST(Runtime, WaitIdleCoversTasksSpawnedByTasks) {
    Runtime runtime;
    std::atomic<int> leaves = 0;
    // Three levels of fan-out through both pools: 4 * 4 * 4 leaves.
    for (int a = 0; a < 4; ++a) {
        // A task stays pending until it returns, and by then its children are already queued, so
        // the pending count can't touch zero between levels and wake wait_idle early.
        runtime.spawn([&] {
            for (int b = 0; b < 4; ++b) {
                runtime.spawn_held([&] {
                    for (int c = 0; c < 4; ++c) runtime.spawn([&] { ++leaves; });
                });
            }
        });
    }
    runtime.wait_idle();
    EXPECT_EQ(leaves, 64);
    EXPECT_EQ(runtime.pending(), 0u);
}

// Libraries free their per-thread state as a thread ends (TLS clean-up, as TLS libraries do);
// a worker still doing that when the process exits races the libraries' own exit clean-up.
std::atomic<int> thread_cleanups_done = 0;

TEST(Runtime, EndsOnlyOnceEveryWorkerThreadHasEnded) {
    // The function registered with this key runs as a thread ends, once for a thread whose value
    // is not null.
    static pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key,
                                 [](void*) {
                                     // A clean-up slow enough to still be running if nobody waits.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                     ++thread_cleanups_done;
                                 }),
              0);
    std::atomic<int> marked = 0;
    {
        // The end of this block runs the destructor, which is the only thing that waits for the
        // threads before the counts are read.
        Runtime runtime;
        // Each task waits until all six are running, which forces six different threads. Were one
        // thread to run two tasks, its clean-up would still happen once and the total would fall
        // short of six.
        std::latch all_running(6);
        for (int i = 0; i < 6; ++i) {
            auto mark = [&] {
                // Any non-null pointer would do here; the clean-up ignores it.
                pthread_setspecific(key, &marked);
                ++marked;
                all_running.arrive_and_wait();
            };
            if (i % 3 == 0)
                runtime.spawn(mark);
            else if (i % 3 == 1)
                runtime.spawn_held(mark);
            else
                runtime.spawn_held(mark);
        }
    }
    EXPECT_EQ(marked, 6);
    EXPECT_EQ(thread_cleanups_done, 6);
    // Deleting a key runs no clean-up functions, so this has to come after the threads have ended.
    pthread_key_delete(key);
}

TEST(Runtime, BlockedTasksDoNotStarveLaterOnes) {
    Runtime runtime;
    constexpr int blocked = 8;  // more than any fixed floor of workers
    // Reaches zero only if all eight tasks are running at the same time.
    std::latch started(blocked);
    std::latch release(1);
    for (int i = 0; i < blocked; ++i) {
        runtime.spawn([&] {
            started.count_down();
            release.wait();
        });
    }
    started.wait();

    std::latch later(20);
    for (int i = 0; i < 20; ++i) runtime.spawn([&] { later.count_down(); });
    later.wait();  // hangs here if the blocked tasks held every worker

    // At least, not exactly: a later task counts the latch down before it returns, so some of the
    // twenty may still be pending here.
    EXPECT_GE(runtime.pending(), static_cast<std::size_t>(blocked));
    release.count_down();
    runtime.wait_idle();
    EXPECT_EQ(runtime.pending(), 0u);
}

TEST(Runtime, ABurstOfShortTasksIsServedByFewWorkers) {
    // With 200 tasks the limit checked below is 50 threads. That leaves room for some growth while
    // the queue is long, yet a pool that added a thread per task would fail.
    constexpr int tasks = 200;
    Runtime runtime;
    std::atomic<int> ran = 0;
    for (int i = 0; i < tasks; ++i) runtime.spawn([&] { ++ran; });
    runtime.wait_idle();
    EXPECT_EQ(ran, tasks);
    // A worker per queued task would be `tasks` threads; none of these tasks waits on anything.
    EXPECT_LT(runtime.peak_worker_count(), static_cast<std::size_t>(tasks / 4));
    EXPECT_GE(runtime.peak_worker_count(), 1u);
}

TEST(Runtime, HeldTasksGrowThePoolUpToItsBoundAndTheRestWait) {
    struct Case {
        const char* name;
        std::size_t bound;
        int tasks;
    };
    // Each case needs more tasks than its bound, or nothing would be left waiting. With a bound of
    // 8 and 20 tasks, 8 run and 12 stay queued.
    const Case cases[] = {
        {"small bound", 8, 20},
        {"default bound", Runtime::default_max_workers, 300},
    };
    EXPECT_GE(Runtime::default_max_workers, 256u) << "model calls can each hold a worker";
    for (const auto& c : cases) {
        Runtime runtime(c.bound);
        std::latch started(static_cast<std::ptrdiff_t>(c.bound));
        std::latch release(1);
        std::atomic<int> ran = 0;
        for (int i = 0; i < c.tasks; ++i) {
            runtime.spawn([&] {
                started.count_down();
                release.wait();
                ++ran;
            });
        }
        started.wait();  // hangs here if held tasks kept the pool from growing to its bound
        EXPECT_EQ(runtime.worker_count(), c.bound) << c.name;
        // Pending covers running and queued tasks alike, so it equals the full number and not the
        // bound.
        EXPECT_EQ(runtime.pending(), static_cast<std::size_t>(c.tasks)) << c.name;
        // No task gets past release yet, so a count above zero would mean one had not been held.
        EXPECT_EQ(ran, 0) << c.name;

        release.count_down();
        runtime.wait_idle();
        EXPECT_EQ(ran, c.tasks) << c.name << ": the queued ones ran once workers were free";
        EXPECT_EQ(runtime.peak_worker_count(), c.bound) << c.name;
    }
}

TEST(Runtime, QuickTasksStillRunWhileTheHeldLaneIsFull) {
    constexpr std::size_t bound = 4;
    Runtime runtime(bound);
    std::latch started(bound);
    std::latch release(1);
    std::atomic<int> held_ran = 0;
    // More held tasks than the lane has workers: the rest wait in its queue.
    for (std::size_t i = 0; i < 2 * bound; ++i) {
        runtime.spawn_held([&] {
            started.count_down();
            release.wait();
            ++held_ran;
        });
    }
    started.wait();
    std::atomic<int> quick = 0;
    for (int i = 0; i < 3; ++i) runtime.spawn([&] { ++quick; });
    // A deadline is used here instead of a latch so that a blocked quick task gives a failed
    // check. The test then still opens the latch and ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (quick < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(quick, 3) << "the quick tasks queued behind the held ones";
    EXPECT_EQ(held_ran, 0);
    release.count_down();
    runtime.wait_idle();
    EXPECT_EQ(held_ran, static_cast<int>(2 * bound));
}

TEST(Runtime, BackgroundTasksRunAFewAtATimeAndNeverHoldACommandsWorker) {
    constexpr std::size_t lane = Runtime::background_workers;
    // A pool smaller than the background backlog: sharing it, the commands would wait.
    Runtime runtime(2);
    std::latch started(lane);
    std::latch release(1);
    std::atomic<int> begun = 0;
    std::atomic<int> ran = 0;
    // Five times what the lane can run at once, so a backlog remains for as long as the latch is
    // closed.
    const int backlog = static_cast<int>(5 * lane);
    for (int i = 0; i < backlog; ++i) {
        runtime.spawn_background([&] {
            ++begun;
            started.count_down();
            release.wait();
            ++ran;
        });
    }
    started.wait();
    std::atomic<int> quick = 0;
    for (int i = 0; i < 3; ++i) runtime.spawn([&] { ++quick; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (quick < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(quick, 3) << "the commands' tasks queued behind background work";
    // Checked while nothing can finish, so begun is also the number running at once.
    EXPECT_EQ(begun, static_cast<int>(lane)) << "the lane ran more at once than its bound";
    // The background lane's threads are not part of this count, which stays at the bound of 2
    // given above.
    EXPECT_EQ(runtime.worker_count(), 2u);
    release.count_down();
    runtime.wait_idle();
    EXPECT_EQ(ran, backlog);
}

TEST(Runtime, ThrowingTaskIsReportedAndLaterTasksRun) {
    Runtime runtime;
    // Capture starts before the first throw and is read only after wait_idle, when both tasks have
    // been reported.
    testing::internal::CaptureStderr();
    runtime.spawn([] { throw std::runtime_error("provider went away"); });
    // An int is not a std::exception and has no message to print, so it takes the "unknown error"
    // wording.
    runtime.spawn_held([] { throw 42; });
    runtime.wait_idle();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::HasSubstr("WARNING: task failed: provider went away\n"));
    // One line per failed task, the non-standard exception included.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_THAT(log, testing::HasSubstr("WARNING: task failed: unknown error\n"));

    // An exception must cost only its own task; the runtime has to keep serving after both
    // failures.
    std::atomic<int> ran = 0;
    for (int i = 0; i < 10; ++i) runtime.spawn([&] { ++ran; });
    runtime.wait_idle();
    EXPECT_EQ(ran, 10);
}

TEST(Runtime, HeldPoolRunsAndCountsAsPending) {
    Runtime runtime;
    std::latch started(1);
    std::latch release(1);
    std::atomic<bool> finished = false;
    runtime.spawn_held([&] {
        started.count_down();
        release.wait();
        finished = true;
    });
    started.wait();
    // The task has left the queue and is running, which shows that pending counts tasks until they
    // finish.
    EXPECT_EQ(runtime.pending(), 1u);

    // The worker pool is not held up by the held one.
    std::latch worker_ran(1);
    runtime.spawn([&] { worker_ran.count_down(); });
    // Returns only if an ordinary task can run while the held one is still blocked.
    worker_ran.wait();

    release.count_down();
    runtime.wait_idle();
    EXPECT_TRUE(finished);
}

TEST(Runtime, SerialTasksRunOneAtATimeInTheOrderGiven) {
    Runtime runtime;
    EXPECT_FALSE(runtime.serial_busy());
    std::latch first_started(1);
    std::latch release(1);
    std::mutex mutex;
    std::vector<int> ran;
    int running = 0;
    int most_at_once = 0;
    // Builds one task per index. The index is captured by value because the loop moves on before
    // the task runs; the rest is shared by reference and guarded by the mutex.
    auto step = [&](int index) {
        return [&, index] {
            {
                std::lock_guard lock(mutex);
                // Counts up on entry and down on exit, so two overlapping tasks would leave a 2
                // here.
                most_at_once = std::max(most_at_once, ++running);
            }
            if (index == 0) {
                first_started.count_down();
                // The lock above is released before this wait. Holding it would block the test
                // when it locks the same mutex to look at ran.
                release.wait();
            }
            std::lock_guard lock(mutex);
            ran.push_back(index);
            --running;
        };
    };
    constexpr int steps = 12;
    // Step 0 blocks the lane, so the other eleven have to queue behind it in the order given.
    for (int i = 0; i < steps; ++i) runtime.spawn_serial(step(i));
    first_started.wait();
    EXPECT_TRUE(runtime.serial_busy());

    // A task held in the lane holds back only the lane.
    std::latch others(4);
    for (int i = 0; i < 2; ++i) runtime.spawn([&] { others.count_down(); });
    for (int i = 0; i < 2; ++i) runtime.spawn_held([&] { others.count_down(); });
    others.wait();
    {
        std::lock_guard lock(mutex);
        // Step 0 has not recorded itself yet, so an entry here would mean a later step had
        // overtaken it.
        EXPECT_TRUE(ran.empty());
    }

    release.count_down();
    runtime.wait_idle();
    EXPECT_FALSE(runtime.serial_busy());
    std::vector<int> expected(steps);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(most_at_once, 1);
}

TEST(Runtime, DestructorLetsQueuedWorkFinish) {
    std::atomic<int> ran = 0;
    {
        Runtime runtime;
        for (int i = 0; i < 50; ++i) {
            // The outer task may run when the destructor has already begun, so the runtime still
            // has to accept work from its own tasks while it drains. The counter lives outside the
            // block because tasks write to it until the destructor is done.
            runtime.spawn([&] { runtime.spawn_held([&] { ++ran; }); });
        }
    }
    EXPECT_EQ(ran, 50);
}

TEST(RuntimeDeathTest, ExitWithATaskBlockedForeverIsClean) {
    // This style runs the test program afresh for the child instead of carrying on from a bare
    // fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::latch started(1);
            static std::latch never(1);
            // Never destroyed, as in the program: exit must not wait for the blocked task.
            static Runtime* const runtime = new Runtime();
            runtime->spawn([] {
                // The latches are static, so the task can use them without capturing anything.
                started.count_down();
                never.wait();
            });
            started.wait();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora::core
