/*
 * Lets eight threads write 200 warnings each at the same time while stderr is captured, then
 * counts the lines that came through unbroken.
 */
#include "core/warning.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

// Tasks warn side by side: every line must arrive whole, never spliced with another's.
TEST(Warning, LinesFromParallelTasksArriveWhole) {
    constexpr int tasks = 8;
    constexpr int lines_each = 200;
    const std::string long_detail(512, 'x');
    ::testing::internal::CaptureStderr();
    {
        // A jthread joins in its destructor, so leaving this scope waits for the writers before
        // the captured text is taken.
        std::vector<std::jthread> threads;
        for (int t = 0; t < tasks; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < lines_each; ++i) {
                    warn("failed to store row " + std::to_string(t), long_detail);
                }
            });
        }
    }
    std::istringstream captured(::testing::internal::GetCapturedStderr());
    // A multiset, since a task repeats one identical line and the order between tasks is not
    // fixed.
    std::multiset<std::string> seen;
    for (std::string line; std::getline(captured, line);) seen.insert(line);
    // The total of 1600 exposes lost or split lines; the count of 200 per task exposes altered
    // ones.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(tasks * lines_each));
    for (int t = 0; t < tasks; ++t) {
        const std::string expected =
            "WARNING: failed to store row " + std::to_string(t) + ": " + long_detail;
        EXPECT_EQ(seen.count(expected), static_cast<std::size_t>(lines_each)) << t;
    }
}

}  // namespace
}  // namespace velmora::core
