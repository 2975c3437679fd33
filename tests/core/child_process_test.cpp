/*
 * Exercises ChildProcess with real shell scripts: reading lines, draining both outputs, deadlines,
 * killing and cancellation. A started program runs under a keeper, whose id pid() returns, and
 * much of the checking is about what is left afterwards: the child must be reaped and its
 * descendants gone. Deadlines are points in time, and running into one is reported as a status or
 * an empty value, apart from errors.
 */
#include "core/child_process.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/child_keeper.hpp"
#include "core/child_process_testing.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;

// Input and output are pipes; error output is discarded unless a test asks for it.
ChildLaunch shell(std::string script, Stream err = Stream::null) {
    return {"/bin/sh", {"-c", std::move(script)}, {}, Stream::pipe, Stream::pipe, err};
}

// ECHILD means the id is no longer a child of ours, so it has been waited for already. A running
// child would give 0, and an unreaped one its own id.
bool reaped(ProcessId pid) {
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildProcess, ReadsLinesUntilTheEnd) {
    // A carriage return before the newline is dropped, an empty line still counts as a line, and
    // so does the last one without a newline.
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
        // The timeout alone does not end the child; leaving the block does.
        auto read = child->read_line(Clock::now() + 50ms);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->status, LineStatus::timed_out);
    }
    EXPECT_TRUE(reaped(pid));

    // What the child started goes with it. Its id as we see it: in a namespace of the keeper's
    // own, $! would name another.
    auto child = ChildProcess::start(
        shell("sh -c 'read -r id _ < /proc/self/stat; echo $id; exec sleep 60' & wait"));
    ASSERT_TRUE(child.has_value());
    auto grandchild = child->read_line(Clock::now() + 5s);
    ASSERT_TRUE(grandchild.has_value());
    // read is built into the shell, so /proc/self is that shell, and exec keeps its id for the
    // sleep.
    const ProcessId orphan = std::stoi(grandchild->line);
    child->kill();
    // The grandchild is not ours to wait for, so its id is polled for up to 30 seconds. Signal 0
    // delivers nothing and only tells whether the id still exists.
    for (int i = 0; i < 3000 && ::kill(orphan, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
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
    // cat reads until its input ends, so without this the script would not get to exit 3.
    child->close_stdin();
    auto drained = child->drain(Clock::now() + 30s);
    ASSERT_TRUE(drained.has_value()) << drained.error();
    ASSERT_TRUE(drained->has_value());
    // The 300000 o's and then the two bytes cat copied from the input.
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
    // Reaching the deadline is no error: the outer result is good and the inner value is empty,
    // with the child already killed and reaped.
    EXPECT_FALSE(drained->has_value());
    EXPECT_TRUE(reaped(child->pid()));
}

TEST(ChildProcess, AWriteToAChildThatLeftFails) {
    auto child = ChildProcess::start(shell("exec 0<&-; exit 0"));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait(std::nullopt).has_value());
    // A write to a pipe without a reader raises SIGPIPE, which by default ends the process, so the
    // failure has to come back as an error instead.
    EXPECT_FALSE(child->write(std::string(200000, 'x')).has_value());
}

TEST(ChildProcess, TheKeeperHasANameOfItsOwn) {
    auto child = ChildProcess::start(shell("sleep 60"));
    ASSERT_TRUE(child.has_value());
    // Linux cuts this name to 15 characters, so a longer keeper_name could not match.
    std::ifstream comm("/proc/" + std::to_string(child->pid()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, keeper_name);
}

// The keeper of a user without privileges: its program runs as that user, and where the system
// lets such a user have namespaces, what the program started ends with a killed keeper.
TEST(ChildProcess, AnUnprivilegedKeeperStillEndsTheTreeWithItself) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t nobody = 65534;
    // Exit codes are how the forked process reports, since an assertion failing there would not
    // reach the test runner. After 10 they count on, so 13 is wrong_user.
    enum Outcome : int {
        contained = 0,
        no_namespace = 10,
        cannot_drop,
        cannot_start,
        wrong_user,
        no_grandchild,
        grandchild_survived,
        wrong_place,
    };
    // The ids are given up for good, so it happens in a forked process while the test runner stays
    // root.
    const pid_t user = ::fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        // Groups go first and the user last: once the user id has changed, the right to change the
        // others is gone.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(cannot_drop);
        }
        // As a user's own app is: a change of ids leaves a process undumpable, with its /proc
        // files (the id maps among them) no longer its own.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const auto found = probe_keeper_confinement();
        if (found == KeeperConfinement::process_group) ::_exit(no_namespace);
        if (found != KeeperConfinement::user_and_pid_namespace) ::_exit(wrong_place);
        // setsid puts the grandchild in a session and process group of its own, so killing the
        // keeper's group would miss it and only the namespace can end it.
        auto child = ChildProcess::start(
            shell("id -u; setsid sh -c 'read -r id _ < /proc/self/stat; echo $id; exec sleep 60' & "
                  "wait"));
        if (!child) ::_exit(cannot_start);
        auto uid = child->read_line(Clock::now() + 10s);
        if (!uid || uid->line != std::to_string(nobody)) ::_exit(wrong_user);
        auto grandchild = child->read_line(Clock::now() + 10s);
        if (!grandchild || grandchild->status != LineStatus::line) ::_exit(no_grandchild);
        const pid_t escaped = std::stoi(grandchild->line);
        ::kill(child->pid(), SIGKILL);
        // SIGKILL leaves the keeper no chance to tidy up, so the grandchild's end is up to the
        // kernel and may take a moment.
        const auto deadline = Clock::now() + 10s;
        while (::kill(escaped, 0) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ::_exit(::kill(escaped, 0) == 0 ? grandchild_survived : contained);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(user, &status, 0), user);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == no_namespace) {
        GTEST_SKIP() << "this system gives users no namespaces: the group kill is all they have";
    }
    EXPECT_EQ(WEXITSTATUS(status), contained);
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
    // The failure to run the program comes back from start() itself, with the system's text, and
    // not as an exit status of the child.
    auto child = ChildProcess::start({"/nonexistent/program", {}, {}});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().message(), "No such file or directory");
    EXPECT_EQ(child.error().kind(), ErrorKind::other);
}

// Callers tell a stopped child from a broken one by the kind alone, so every way cancellation
// shows carries it, with the one text the page shows.
TEST(ChildProcess, CancellationFailsAsCancelledWhereverItIsMet) {
    // Cancellation outlasts the child it was meant for, and a failed ASSERT leaves the test at
    // once; the destructor still lifts it, or later tests could start nothing.
    struct Restore {
        ~Restore() { child_testing_hook::allow_children_again(); }
    } restore;
    struct Case {
        const char* name;
        std::function<std::optional<Error>(ChildProcess&)> meet;
    };
    // Generic because the calls return results with different value types; only the error matters
    // here.
    const auto error_of = [](const auto& result) -> std::optional<Error> {
        if (result) return std::nullopt;
        return result.error();
    };
    const Case cases[] = {
        {"a line read",
         [&](ChildProcess& child) { return error_of(child.read_line(Clock::now() + 30s)); }},
        {"a drain", [&](ChildProcess& child) { return error_of(child.drain(Clock::now() + 30s)); }},
        {"a later start",
         [&](ChildProcess&) { return error_of(ChildProcess::start(shell("exit 0"))); }},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::start(shell("exec sleep 60"));
        ASSERT_TRUE(child.has_value()) << c.name << ": " << child.error();
        // Cancelled before the call is made, so a read or drain has to notice a cancellation
        // already in force and not wait out its 30 seconds.
        cancel_children();
        const auto error = c.meet(*child);
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->message(), children_cancelled_text) << c.name;
        EXPECT_EQ(error->kind(), ErrorKind::cancelled) << c.name;
        // The next round starts a child of its own, which would be refused as in the third case.
        child_testing_hook::allow_children_again();
    }
}

}  // namespace
}  // namespace velmora::core
