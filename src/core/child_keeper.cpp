#include "core/child_keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace velmora::core {
namespace {

// Everything below runs between fork and exec in a copy of a threaded process: system calls
// only, no allocation, no locks.

void report_error(int fd, int error) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

void close_from(unsigned first, unsigned last) {
    if (first <= last) ::syscall(SYS_close_range, first, last, 0);
}

// Closes every descriptor from 3 on but `a` and `b`.
void close_all_but(int a, int b) {
    if (a > b) std::swap(a, b);
    close_from(3, static_cast<unsigned>(a) - 1);
    close_from(static_cast<unsigned>(a) + 1, static_cast<unsigned>(b) - 1);
    close_from(static_cast<unsigned>(b) + 1, ~0U);
}

char* put_number(char* at, long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *at++ = digits[--n];
    return at;
}

void pause_briefly() {
    timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
}

// Kills every child of the keeper (and their groups) and reaps them, until none is left.
// Orphans of what was killed are adopted by the keeper, its subreaper, and go the same way.
void end_descendants() {
    char path[64] = "/proc/self/task/";
    char* end = put_number(path + 16, static_cast<long>(::getpid()));
    const char tail[] = "/children";
    for (const char c : tail) *end++ = c;
    for (int round = 0; round < 10000; ++round) {
        const int list = ::open(path, O_RDONLY | O_CLOEXEC);
        if (list >= 0) {
            char buffer[4096];
            long pid = 0;
            bool in_number = false;
            for (;;) {
                const ssize_t got = ::read(list, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                for (ssize_t i = 0; i < got; ++i) {
                    if (buffer[i] >= '0' && buffer[i] <= '9') {
                        pid = pid * 10 + (buffer[i] - '0');
                        in_number = true;
                    } else if (in_number) {
                        ::kill(static_cast<pid_t>(-pid), SIGKILL);
                        ::kill(static_cast<pid_t>(pid), SIGKILL);
                        pid = 0;
                        in_number = false;
                    }
                }
            }
            if (in_number) {
                ::kill(static_cast<pid_t>(-pid), SIGKILL);
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
            ::close(list);
        }
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(-1, &status, WNOHANG);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return;  // no child left
            break;
        }
        pause_briefly();
    }
}

[[noreturn]] void run_program(const char* program, char* const* argv, const char* working_dir,
                              pid_t keeper, int lifeline, int report) {
    // Ends with the keeper, however the keeper ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(127);
    ::setpgid(0, 0);
    ::close(lifeline);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // We ignore SIGPIPE ourselves; an ignored signal would stay ignored across exec.
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (working_dir != nullptr && ::chdir(working_dir) != 0) {
        report_error(report, errno);
        ::_exit(127);
    }
    ::execve(program, argv, environ);
    report_error(report, errno);
    ::_exit(127);
}

[[noreturn]] void run_keeper(const KeeperLaunch& launch, const char* program, char* const* argv,
                             const char* working_dir, int lifeline, int report) {
    // A group of its own: a terminal's Ctrl-C is for the app, which then closes the lifeline.
    ::setpgid(0, 0);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int streams[3] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
    for (int target = 0; target < 3; ++target) {
        if (streams[target] >= 0 && ::dup2(streams[target], target) < 0) {
            report_error(report, errno);
            ::_exit(127);
        }
    }
    close_all_but(lifeline, report);

    const pid_t keeper = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        report_error(report, errno);
        ::_exit(127);
    }
    if (child == 0) run_program(program, argv, working_dir, keeper, lifeline, report);
    ::close(report);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    const int stop_fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    const int exited_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    int status = 0;
    for (;;) {
        pollfd watched[3] = {
            {lifeline, POLLIN, 0}, {stop_fd, POLLIN, 0}, {exited_fd, POLLIN, 0}};
        const int ready = ::poll(watched, 3, exited_fd < 0 ? 20 : -1);
        if (ready < 0 && errno != EINTR) pause_briefly();
        if (watched[0].revents != 0 || watched[1].revents != 0) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child) break;
    }
    end_descendants();
    ::_exit(exit_code_of(status));
}

}  // namespace

Result<KeptChild> start_kept(const KeeperLaunch& launch) {
    // Everything the forked side needs is built here, before the fork.
    std::vector<std::string> args = launch.argv;
    if (args.empty()) args.push_back(launch.program.string());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string program = launch.program.string();
    const std::string working_dir = launch.working_dir.string();

    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) return fail(error_text(errno));
    Fd lifeline_read(lifeline[0]);
    Fd lifeline_write(lifeline[1]);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(error_text(errno));
    Fd report_read(report[0]);
    Fd report_write(report[1]);

    const pid_t keeper = ::fork();
    if (keeper < 0) return fail(error_text(errno));
    if (keeper == 0) {
        run_keeper(launch, program.c_str(), argv.data(),
                   working_dir.empty() ? nullptr : working_dir.c_str(), lifeline_read.get(),
                   report_write.get());
    }
    lifeline_read.reset();
    report_write.reset();
    // Closed unread by a successful exec; an errno when the program could not start.
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(error_text(error));
    }
    return KeptChild{keeper, std::move(lifeline_write)};
}

}  // namespace velmora::core
