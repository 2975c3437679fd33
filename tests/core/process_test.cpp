/*
 * Starts real programs and judges them by their exit status. Each case puts the caller into a
 * certain state, spawns a child, restores the caller and only then waits. The child does the
 * checking itself: /usr/bin/test compares its arguments or looks for a descriptor, and a shell
 * sends itself a signal to find out whether it gets through.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/handle.hpp"

namespace velmora::core {
namespace {

// What the calling thread looks like when it starts a child.
enum class Caller { plain, blocks_usr1, ignores_pipe, holds_inheritable_fd };

// Sets the caller's state for one case and undoes it after.
class CallerState {
  public:
    explicit CallerState(Caller caller) : m_caller(caller) {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        switch (caller) {
            case Caller::plain:
                break;
            case Caller::blocks_usr1:
                // The old mask is saved for the destructor. A signal mask survives exec, so
                // without a reset the child would start with SIGUSR1 blocked.
                pthread_sigmask(SIG_BLOCK, &usr1, &m_old_mask);
                break;
            case Caller::ignores_pipe:
                // An ignored signal stays ignored across exec, unlike a handler, so this too would
                // reach the child.
                m_old_pipe = std::signal(SIGPIPE, SIG_IGN);
                break;
            // The number 57 has to match the /proc/self/fd/57 path in the case table. The first
            // descriptor is opened close-on-exec, so only the copy could get through to the child.
            case Caller::holds_inheritable_fd:
                // dup2 leaves the copy inheritable, as a careless library would open it.
                m_fd.reset(::dup2(Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)).get(), 57));
                break;
        }
    }
    // Restores only what this case changed, since the saved mask and handler were filled in only
    // for their own cases.
    ~CallerState() {
        if (m_caller == Caller::blocks_usr1) pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
        if (m_caller == Caller::ignores_pipe) std::signal(SIGPIPE, m_old_pipe);
    }

  private:
    Caller m_caller;
    sigset_t m_old_mask{};
    void (*m_old_pipe)(int) = SIG_DFL;
    Fd m_fd;
};

TEST(SpawnProcess, RunsTheArgumentVectorAsGiven) {
    struct Case {
        const char* name;
        Caller caller;
        std::string program;
        std::vector<std::string> argv;
        int status;
    };
    // A child killed by a signal is expected as 128 plus the signal number; SIGPIPE is 13 on
    // Linux, which gives 141. If the signal were still blocked or ignored, the shell would carry
    // on to its exit 0 and the case would fail.
    const Case cases[] = {
        {"arguments arrive whole", Caller::plain, "/usr/bin/test", {"test", "a b", "=", "a b"}, 0},
        {"arguments are compared, not joined",
         Caller::plain,
         "/usr/bin/test",
         {"test", "a b", "=", "a"},
         1},
        {"no shell expands anything",
         Caller::plain,
         "/usr/bin/test",
         {"test", "$(false);*", "=", "$(false);*"},
         0},
        {"no arguments runs the program alone", Caller::plain, "/bin/true", {}, 0},
        {"the exit status comes back", Caller::plain, "/bin/sh", {"sh", "-c", "exit 7"}, 7},
        {"descriptors beyond the standard three are closed",
         Caller::holds_inheritable_fd,
         "/usr/bin/test",
         {"test", "-e", "/proc/self/fd/57"},
         1},
        {"the signal mask starts empty",
         Caller::blocks_usr1,
         "/bin/sh",
         {"sh", "-c", "kill -USR1 $$; exit 0"},
         128 + SIGUSR1},
        {"SIGPIPE has its default action",
         Caller::ignores_pipe,
         "/bin/sh",
         {"sh", "-c", "kill -PIPE $$; exit 0"},
         128 + SIGPIPE},
    };
    for (const auto& c : cases) {
        // Declared outside the block so that the id outlives the caller's altered state.
        Result<ProcessId> child;
        {
            CallerState state(c.caller);
            child = spawn_process(c.program, c.argv);
        }
        ASSERT_TRUE(child.has_value()) << c.name << ": " << child.error();
        auto status = wait_for_exit(*child);
        ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error();
        EXPECT_EQ(*status, c.status) << c.name;
    }
}

TEST(SpawnProcess, AMissingProgramIsAnError) {
    // The failure has to come back from the spawn itself, with the system's reason, and not as a
    // child that exits with some status.
    auto child = spawn_process("/nonexistent/velmora-helper", {"velmora-helper"});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().message(),
              "failed to start /nonexistent/velmora-helper: No such file or directory");
}

TEST(SpawnProcess, WaitingForWhatIsNoChildIsAnError) {
    // A process is never its own child, so there is nothing to wait for.
    EXPECT_FALSE(wait_for_exit(::getpid()).has_value());
}

TEST(CurrentExecutable, IsThisProgram) {
    // Compares the files and not their paths, so a symbolic link on the way makes no difference.
    EXPECT_TRUE(std::filesystem::equivalent(current_executable(), "/proc/self/exe"));
}

}  // namespace
}  // namespace velmora::core
