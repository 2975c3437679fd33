#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/thread_contract.hpp"

namespace velmora::core {
namespace {

bool on_other_thread(bool (*check)()) {
    bool answer = false;
    std::thread([&] { answer = check(); }).join();
    return answer;
}

// Without a window no thread is the main one, so the headless shell and the tests may call
// either kind of function from anywhere.
TEST(ThreadContract, WithoutAMainThreadEveryClaimHolds) {
    EXPECT_FALSE(main_thread_bound());
    EXPECT_FALSE(is_main_thread());
    [[maybe_unused]] MainThread main_here;
    [[maybe_unused]] WorkerThread worker_here;
    std::thread([] {
        [[maybe_unused]] MainThread main_there;
        [[maybe_unused]] WorkerThread worker_there;
    }).join();
}

// The window's thread is named in a child process, so the rest of the suite keeps none.
TEST(ThreadContractDeathTest, ClaimsAreCheckedOnceTheWindowsThreadIsNamed) {
#ifdef NDEBUG
    GTEST_SKIP() << "the checks are compiled out of this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bind_main_thread();
            [[maybe_unused]] MainThread here;
            const bool ok = is_main_thread() && main_thread_bound() &&
                            !on_other_thread(is_main_thread) && on_other_thread(main_thread_bound);
            std::thread([] { [[maybe_unused]] WorkerThread there; }).join();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_DEATH(
        {
            bind_main_thread();
            std::thread([] { [[maybe_unused]] MainThread there; }).join();
        },
        "off the main thread");
    EXPECT_DEATH(
        {
            bind_main_thread();
            [[maybe_unused]] WorkerThread here;
        },
        "blocking call on the main thread");
}

}  // namespace
}  // namespace velmora::core
