/*
 * Starts a child with its three standard streams on pipes and serves all of them at once, so that
 * neither side blocks on a full pipe. The calling thread collects standard output, one helper
 * thread collects standard error, and another writes the input, decides when to close it and kills
 * a child that outstays its deadline. The threads meet in Output: the reader publishes text and
 * its end, and the caller publishes the exit once waitpid() returns.
 */
#include "support/run_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::testing {
namespace {

// Standard output as it arrives, shared with the thread that decides when input ends.
struct Output {
    // Guards the three fields below; each change to them is followed by a notify on `changed`.
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
    bool exited = false;
};

void read_into(int fd, Output& output) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard lock(output.mutex);
            output.text.append(buffer, static_cast<std::size_t>(n));
            output.changed.notify_all();
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    // Set on a read error as well as at end of file, so the writer stops waiting for output that
    // will not come.
    std::lock_guard lock(output.mutex);
    output.ended = true;
    output.changed.notify_all();
}

std::string read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env,
                          const ProcessOptions& options) {
    // A child that ends early must not take the test down with it.
    std::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Splits at the first '=', so "A=b=c" gives the key "A" and the value "b=c".
        if (eq != nullptr) merged[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [key, value] : env) {
        if (value.empty()) {
            merged.erase(key);
        } else {
            merged[key] = value;
        }
    }
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : merged) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    // The pointers refer into env_strings, which must not grow or change from here until the
    // spawn. The same holds for args and argp.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end
    // of its own input, it would never see that input end.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) ||
        ::pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 stay open in the program.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    // argp[0] is used as a path, without a search through PATH, so argv must name at least the
    // program.
    int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawn returns the error number itself rather than setting errno.
    if (rc != 0) throw std::runtime_error("spawn failed: " + std::string(std::strerror(rc)));

    ProcessResult result;
    Output output;
    std::thread writer([&] {
        std::size_t written = 0;
        while (written < input.size()) {
            ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) written += static_cast<std::size_t>(n);
        }
        // Held until the thread ends, except inside wait_for(), which releases it so the reader
        // can append. ready_to_close therefore runs under the lock and sees a steady text.
        std::unique_lock lock(output.mutex);
        if (options.ready_to_close) {
            const auto deadline = std::chrono::steady_clock::now() + options.close_deadline;
            // Polled as well, for conditions outside the output.
            while (!output.ended && !options.ready_to_close(output.text) &&
                   std::chrono::steady_clock::now() < deadline) {
                output.changed.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        ::close(in_pipe[1]);
        // The exit deadline counts from the closing of input, not from the start of the process.
        if (!output.changed.wait_for(lock, options.exit_deadline, [&] { return output.exited; })) {
            ::kill(pid, SIGKILL);
        }
    });
    std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
    // Returns once every holder of the write end has closed it, so waitpid() comes after the
    // output is complete.
    read_into(out_pipe[0], output);
    err_reader.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(output.mutex);
        // Wakes the writer, which would otherwise sit out exit_deadline and then signal an id
        // already reaped.
        output.exited = true;
        output.changed.notify_all();
    }
    // The writer uses output, input and options by reference, so it must finish before the text is
    // moved out.
    writer.join();
    result.out = std::move(output.text);
    // Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace velmora::testing
