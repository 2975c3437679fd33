#include "core/child_keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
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

// A fork without the C library's fork handlers: a copy of a threaded process must take no lock
// (another thread may have held one), and only the raw call takes namespace flags.
pid_t raw_clone(unsigned long flags) {
    return static_cast<pid_t>(::syscall(SYS_clone, flags | SIGCHLD, 0L, 0L, 0L, 0L));
}

bool write_text(const char* path, const char* text, std::size_t size) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, text, size);
    const int error = errno;
    ::close(fd);
    errno = error;
    return written == static_cast<ssize_t>(size);
}

// Maps our own user and group, and no other, into a new user namespace, so the program runs as
// the same user it would have been outside.
bool map_own_ids(long uid, long gid) {
    char line[64];
    char* end = put_number(line, uid);
    *end++ = ' ';
    end = put_number(end, uid);
    *end++ = ' ';
    *end++ = '1';
    if (!write_text("/proc/self/uid_map", line, static_cast<std::size_t>(end - line))) {
        return false;
    }
    // Without the right to change groups, an unprivileged user may map their own group.
    if (!write_text("/proc/self/setgroups", "deny", 4)) return false;
    end = put_number(line, gid);
    *end++ = ' ';
    end = put_number(end, gid);
    *end++ = ' ';
    *end++ = '1';
    return write_text("/proc/self/gid_map", line, static_cast<std::size_t>(end - line));
}

unsigned long clone_flags(KeeperConfinement confinement) {
    switch (confinement) {
        case KeeperConfinement::pid_namespace:
            return CLONE_NEWPID;
        case KeeperConfinement::user_and_pid_namespace:
            return CLONE_NEWUSER | CLONE_NEWPID;
        case KeeperConfinement::process_group:
            break;
    }
    return 0;
}

// The child starts with every signal blocked: as the first process of a namespace, a signal it
// has no handler for would be dropped before the keeper could watch for it.
pid_t clone_blocking_signals(unsigned long flags) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = raw_clone(flags);
    if (child == 0) return 0;
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return child;
}

void pause_briefly() {
    timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
}

// Kills every child of the keeper (and their groups) and reaps them, until none is left.
// Orphans of what was killed are adopted by the keeper, its subreaper, and go the same way.
void end_descendants(bool whole_namespace) {
    if (whole_namespace) {
        // Reaches everything in the namespace; what is left the kernel kills and reaps as the
        // namespace's first process exits, before the app sees the keeper end.
        ::kill(-1, SIGKILL);
        return;
    }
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

struct KeeperPlace {
    bool own_namespace = false;
    bool map_ids = false;
    long uid = 0;
    long gid = 0;
};

[[noreturn]] void run_keeper(const KeeperLaunch& launch, const char* program, char* const* argv,
                             const char* working_dir, const KeeperPlace& place, int lifeline,
                             int report) {
    if (place.map_ids && !map_own_ids(place.uid, place.gid)) {
        report_error(report, errno != 0 ? errno : EPERM);
        ::_exit(127);
    }
    // A name of its own: a kill meant for the app by its name leaves the keeper to end the tree.
    ::prctl(PR_SET_NAME, keeper_name, 0, 0, 0);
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
    const pid_t child = raw_clone(0);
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
    end_descendants(place.own_namespace);
    ::_exit(exit_code_of(status));
}

}  // namespace

KeeperConfinement probe_keeper_confinement() {
    const long uid = static_cast<long>(::getuid());
    const long gid = static_cast<long>(::getgid());
    for (const auto kind :
         {KeeperConfinement::pid_namespace, KeeperConfinement::user_and_pid_namespace}) {
        const unsigned long flags = clone_flags(kind);
        const pid_t child = clone_blocking_signals(flags);
        if (child < 0) continue;
        if (child == 0) {
            const bool mapped = (flags & CLONE_NEWUSER) == 0 || map_own_ids(uid, gid);
            ::_exit(mapped && ::getpid() == 1 ? 0 : 1);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kind;
    }
    return KeeperConfinement::process_group;
}

KeeperConfinement keeper_confinement() {
    static const KeeperConfinement found = probe_keeper_confinement();
    return found;
}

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

    // From the best this process was found to have down: a refusal now (a namespace limit
    // reached, or ids changed since) leaves the next.
    constexpr KeeperConfinement chain[] = {KeeperConfinement::pid_namespace,
                                           KeeperConfinement::user_and_pid_namespace,
                                           KeeperConfinement::process_group};
    const KeeperConfinement best = keeper_confinement();
    KeeperPlace place;
    pid_t keeper = -1;
    int clone_error = 0;
    for (const KeeperConfinement confinement : chain) {
        if (confinement < best) continue;
        place = KeeperPlace{confinement != KeeperConfinement::process_group,
                            confinement == KeeperConfinement::user_and_pid_namespace,
                            static_cast<long>(::getuid()), static_cast<long>(::getgid())};
        keeper = clone_blocking_signals(clone_flags(confinement));
        if (keeper >= 0) break;
        clone_error = errno;
    }
    if (keeper < 0) return fail(error_text(clone_error));
    if (keeper == 0) {
        run_keeper(launch, program.c_str(), argv.data(),
                   working_dir.empty() ? nullptr : working_dir.c_str(), place, lifeline_read.get(),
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
