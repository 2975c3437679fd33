#include "core/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

using namespace std::chrono_literals;

ChildLaunch shell(std::string script, Stream err = Stream::null) {
    return {"/bin/sh", {"-c", std::move(script)}, {}, Stream::pipe, Stream::pipe, err};
}

bool reaped(ProcessId pid) {
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildProcess, ReadsLinesUntilTheEnd) {
    auto child = ChildProcess::start(shell("printf 'one\\r\\ntwo\\n\\nlast'"));
    ASSERT_TRUE(child.has_value()) << child.error();
    std::vector<std::string> lines;
    for (;;) {
        auto read = child->read_line(Clock::now() + 5s);
        ASSERT_TRUE(read.has_value());
        if (read->status != LineStatus::line) {
            EXPECT_EQ(read->status, LineStatus::end);
            break;
        }
        lines.push_back(read->line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
}

TEST(ChildProcess, KillsAndReapsOnEveryWayOut) {
    ProcessId pid = 0;
    {
        auto child = ChildProcess::start(shell("sleep 60"));
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        auto read = child->read_line(Clock::now() + 50ms);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->status, LineStatus::timed_out);
    }
    EXPECT_TRUE(reaped(pid));

    // What the child started goes with it.
    auto child = ChildProcess::start(shell("sleep 60 & echo $!; wait"));
    ASSERT_TRUE(child.has_value());
    auto grandchild = child->read_line(Clock::now() + 5s);
    ASSERT_TRUE(grandchild.has_value());
    const ProcessId orphan = std::stoi(grandchild->line);
    child->kill();
    for (int i = 0; i < 500 && ::kill(orphan, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(orphan, 0), 0);
}

TEST(ChildProcess, DrainsBothStreamsTogether) {
    // Far more than a pipe holds on each stream: reading one to its end first would stall.
    auto child = ChildProcess::start(
        shell("head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; "
              "cat; exit 3",
              Stream::pipe));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->write("in"));
    child->close_stdin();
    auto drained = child->drain(Clock::now() + 30s);
    ASSERT_TRUE(drained.has_value()) << drained.error();
    ASSERT_TRUE(drained->has_value());
    EXPECT_EQ((*drained)->out.size(), 300002u);
    EXPECT_TRUE((*drained)->out.ends_with("oin"));
    EXPECT_EQ((*drained)->err, std::string(300000, 'e'));
    EXPECT_EQ((*drained)->exit_status, 3);
    EXPECT_TRUE(reaped(child->pid()));
}

TEST(ChildProcess, EndsADrainAtItsDeadline) {
    auto child = ChildProcess::start(shell("sleep 60"));
    ASSERT_TRUE(child.has_value());
    child->close_stdin();
    auto drained = child->drain(Clock::now() + 100ms);
    ASSERT_TRUE(drained.has_value());
    EXPECT_FALSE(drained->has_value());
    EXPECT_TRUE(reaped(child->pid()));
}

TEST(ChildProcess, AWriteToAChildThatLeftFails) {
    auto child = ChildProcess::start(shell("exec 0<&-; exit 0"));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait(std::nullopt).has_value());
    EXPECT_FALSE(child->write(std::string(200000, 'x')).has_value());
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
    auto child = ChildProcess::start({"/nonexistent/program", {}, {}});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), "No such file or directory");
}

}  // namespace
}  // namespace velmora::core
