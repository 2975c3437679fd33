/*
 * Starts a child program with posix_spawn and collects how it ended. The spawn settings are built
 * first, in an object that frees them at scope exit, and are then passed on together with a
 * null-terminated argument array and this process's environment. A step that fails yields an errno
 * value, which is turned into text for the caller. The process id handed back is what the wait
 * takes.
 */
#include "core/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace velmora::core {
namespace {

class SpawnSetup {
  public:
    SpawnSetup() {
        m_ok = posix_spawn_file_actions_init(&m_actions) == 0;
        // The call stands left of && so that it runs even when the first one failed; m_ok ends
        // true only if both succeeded.
        m_ok = posix_spawnattr_init(&m_attributes) == 0 && m_ok;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the errno of the first step that failed.
    int prepare(const SpawnOptions& options) {
        if (!m_ok) return ENOMEM;
        // The index is the descriptor the child sees: stdout_fd = 7 becomes dup2(7, 1). The child
        // carries out the actions in the order they are added, so these copies are made before the
        // closing of 3 and up takes their sources away.
        const int streams[] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
        for (int target = 0; target < 3; ++target) {
            if (streams[target] < 0) continue;
            // dup2 clears close-on-exec on the copy, so the pipe end survives into the child.
            if (int rc = posix_spawn_file_actions_adddup2(&m_actions, streams[target], target);
                rc != 0)
                return rc;
        }
        if (!options.working_dir.empty()) {
            if (int rc =
                    posix_spawn_file_actions_addchdir_np(&m_actions, options.working_dir.c_str());
                rc != 0)
                return rc;
        }
        // Descriptors opened without O_CLOEXEC (by a library, or another thread racing this
        // one) must not leak into the child.
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3); rc != 0) return rc;
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // We ignore SIGPIPE ourselves; an ignored signal would stay ignored across exec.
        sigaddset(&defaults, SIGPIPE);
        // Without an empty mask the child would inherit the signals blocked in the calling thread.
        if (int rc = posix_spawnattr_setsigmask(&m_attributes, &none); rc != 0) return rc;
        if (int rc = posix_spawnattr_setsigdefault(&m_attributes, &defaults); rc != 0) return rc;
        // posix_spawn ignores the mask, the defaults and the group unless their flag is set, so
        // the flags grow along with the settings.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (options.own_process_group) {
            // Group 0 means a new group whose id is the child's own process id.
            if (int rc = posix_spawnattr_setpgroup(&m_attributes, 0); rc != 0) return rc;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        return posix_spawnattr_setflags(&m_attributes, flags);
    }

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

  private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
    bool m_ok = false;
};

}  // namespace

Result<ProcessId> spawn_process(const std::filesystem::path& program,
                                const std::vector<std::string>& argv) {
    auto child = spawn_process(program, argv, SpawnOptions{});
    if (!child) {
        return fail(std::move(child.error()).context(fmt::format("failed to start {}: ", program.string())));
    }
    return child;
}

Result<ProcessId> spawn_process(const std::filesystem::path& program,
                                const std::vector<std::string>& argv, const SpawnOptions& options) {
    // posix_spawn takes mutable char pointers, so they point into this copy, which must not change
    // once they are taken.
    std::vector<std::string> args = argv;
    if (args.empty()) args.push_back(program.string());
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    SpawnSetup setup;
    int rc = setup.prepare(options);
    ProcessId child = 0;
    if (rc == 0) {
        // posix_spawn answers the error number instead of setting errno, so rc carries either a
        // setup failure or a start failure.
        rc = posix_spawn(&child, program.c_str(), setup.actions(), setup.attributes(),
                         pointers.data(), environ);
    }
    if (rc != 0) return fail(error_text(rc));
    return child;
}

std::filesystem::path current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("/proc/self/exe") : path;
}

std::string error_text(int error_number) {
    // std::strerror is not thread-safe; the children are started from many threads.
    return std::error_code(error_number, std::generic_category()).message();
}

Result<int> wait_for_exit(ProcessId child) {
    int status = 0;
    // A signal handler can interrupt the wait; only then is it tried again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(fmt::format("failed to wait for process {}: {}", child, error_text(errno)));
    }
    // An exit with 3 answers 3; an end by SIGKILL (9) answers 128 + 9 = 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return fail(fmt::format("process {} ended in an unknown way", child));
}

}  // namespace velmora::core
