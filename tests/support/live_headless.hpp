/*
 * Runs the program as a child process with pipes on its three standard streams, so a test can send
 * a line, block in next_line for the reply and decide what to send next. A background thread
 * collects standard error all the while. A run ends in order: finish_input closes the child's
 * input, next_line is read until it gives null, and then errors and reap can be called. The
 * destructor takes care of whatever is left.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace velmora::testing {

// `velmora --headless` driven one line at a time, so a request can wait for an earlier answer.
class LiveHeadless {
  public:
    // `extra` adds to or replaces entries of this process's environment.
    explicit LiveHeadless(const std::filesystem::path& home,
                          const std::map<std::string, std::string>& extra = {}) {
        // A process that is gone must fail the test, not end it.
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> env;
        // The names are matched with their "=", so "HOME=" does not catch HOMEPATH.
        // VELMORA_QA_MODE and DISPLAY are dropped and not set again below, so the child sees them
        // only when extra names them.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const bool replaced = std::ranges::any_of(
                std::initializer_list<std::string_view>{
                    "HOME=", "XDG_DATA_HOME=", "VELMORA_QA_MODE=", "DBUS_SESSION_BUS_ADDRESS=",
                    "DISPLAY="},
                [&](std::string_view name) { return entry.starts_with(name); });
            if (!replaced) env.push_back(entry);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_DATA_HOME=" + (home / "data").string());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-bus");
        for (const auto& [name, value] : extra) {
            // The old entry goes first, so the child never gets two values for one name.
            std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
            env.push_back(name + "=" + value);
        }
        // These pointers lead into the strings of env, which must not change from here until the
        // spawn.
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = VELMORA_BIN, flag = "--headless";
        char* argv[] = {program.data(), flag.data(), nullptr};

        int in[2], out[2], err[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
        // write end of its own input, closing ours would never show it end of file. The dup2
        // copies made below do not carry the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, envp.data());
        // The child has its own copies by now. The parent must close the child's ends, or its
        // reads would not see end of file after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // posix_spawn returns the error code itself, so errno is not consulted.
        if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
        m_in = in[1];
        m_out = out[0];
        // Standard error is drained on its own thread so that the child cannot block on a full
        // pipe while the test waits for output. The thread owns this descriptor and closes it at
        // end of file.
        m_err_reader = std::thread([this, fd = err[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
                if (n > 0) m_err.append(buffer, static_cast<std::size_t>(n));
                if (n < 0 && errno != EINTR) break;
            }
            ::close(fd);
        });
    }
    // Input is closed first so that a child waiting for more can end; the join and the wait below
    // both depend on that.
    ~LiveHeadless() {
        finish_input();
        if (m_out >= 0) ::close(m_out);
        if (m_err_reader.joinable()) m_err_reader.join();
        if (m_pid > 0) reap();
    }

    pid_t pid() const { return m_pid; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        // With SIGPIPE ignored, writing to a child that is gone returns -1 and fails here. The
        // assertion leaves only this function, so the caller carries on.
        ASSERT_EQ(::write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void finish_input() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // The next output line, parsed; null at the end of output.
    nlohmann::json next_line() {
        std::string line;
        for (;;) {
            // One read may bring several lines. After "a\nb\n" the first call returns a and leaves
            // "b\n", which the next call returns without reading. Text that is not JSON gives a
            // discarded value, not an exception.
            if (auto end = m_pending.find('\n'); end != std::string::npos) {
                line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return nlohmann::json::parse(line, nullptr, false);
            }
            char buffer[4096];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return nullptr;
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Waits for the process first started to end; its exit status.
    int reap() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        // A child ended by a signal reports 128 plus its number, as shells do: SIGTERM, 15, gives
        // 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Everything written to standard error, by this process and any that took its place; call
    // after the output has ended.
    std::string errors() {
        // After the join nothing appends to m_err any more, so it can be read without a lock.
        if (m_err_reader.joinable()) m_err_reader.join();
        return m_err;
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::string m_err;
    std::thread m_err_reader;
};

}  // namespace velmora::testing
