#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace velmora::core {
namespace {

constexpr std::size_t chunk_size = 8192;

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<Fd> open_null(int flags) {
    Fd fd(::open("/dev/null", flags | O_CLOEXEC));
    if (!fd) return fail(error_text(errno));
    return fd;
}

// Milliseconds left until the deadline, for poll (0 when it has passed).
int poll_timeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// One chunk appended to `out`; false at the end of the stream. Errors other than an
// interruption count as the end too, after being reported.
Result<bool> read_chunk(int fd, std::string& out) {
    char buffer[chunk_size];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return fail(error_text(errno));
    }
}

// Takes the first line out of `buffer`, if it holds a whole one.
std::optional<std::string> take_line(std::string& buffer) {
    const std::size_t end = buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const ChildLaunch& launch) {
    // A child that exits before reading its input must fail our write, not end this process.
    static std::once_flag ignore_pipe;
    std::call_once(ignore_pipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    ChildProcess child;
    Fd child_ends[3];
    const Stream modes[3] = {launch.stdin_mode, launch.stdout_mode, launch.stderr_mode};
    Fd* ours[3] = {&child.m_stdin, &child.m_stdout, &child.m_stderr};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stream::pipe) {
            auto pipe = make_pipe();
            if (!pipe) return fail(pipe.error());
            if (i == 0) {
                child_ends[i] = std::move(pipe->read);
                *ours[i] = std::move(pipe->write);
            } else {
                child_ends[i] = std::move(pipe->write);
                *ours[i] = std::move(pipe->read);
            }
        } else if (modes[i] == Stream::null) {
            auto null = open_null(i == 0 ? O_RDONLY : O_WRONLY);
            if (!null) return fail(null.error());
            child_ends[i] = std::move(*null);
        }
    }
    std::vector<std::string> argv;
    argv.reserve(launch.args.size() + 1);
    argv.push_back(launch.program.string());
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    SpawnOptions options{child_ends[0].get(), child_ends[1].get(), child_ends[2].get(),
                         launch.working_dir, true};
    auto pid = spawn_process(launch.program, argv, options);
    if (!pid) return fail(pid.error());
    child.m_pid = *pid;
    child.m_reaped = false;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, true)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)),
      m_buffer(std::move(other.m_buffer)),
      m_stdout_ended(other.m_stdout_ended) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill();
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = std::exchange(other.m_reaped, true);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_buffer = std::move(other.m_buffer);
        m_stdout_ended = other.m_stdout_ended;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill();
}

Result<void> ChildProcess::write(std::string_view data) {
    if (!m_stdin) return fail("standard input is closed");
    while (!data.empty()) {
        const ssize_t n = ::write(m_stdin.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void ChildProcess::close_stdin() {
    m_stdin.reset();
}

Result<LineRead> ChildProcess::read_line(Clock::time_point deadline) {
    for (;;) {
        if (auto line = take_line(m_buffer)) return LineRead{LineStatus::line, std::move(*line)};
        if (m_stdout_ended || !m_stdout) {
            if (m_buffer.empty()) return LineRead{LineStatus::end, {}};
            return LineRead{LineStatus::line, std::exchange(m_buffer, {})};
        }
        pollfd p{m_stdout.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (ready == 0) return LineRead{LineStatus::timed_out, {}};
        auto more = read_chunk(m_stdout.get(), m_buffer);
        if (!more) return fail(more.error());
        if (!*more) m_stdout_ended = true;
    }
}

Result<std::optional<Drained>> ChildProcess::drain(Clock::time_point deadline) {
    Drained out;
    out.out = std::exchange(m_buffer, {});
    if (m_stdout_ended) m_stdout.reset();
    while (m_stdout || m_stderr) {
        pollfd fds[2];
        nfds_t count = 0;
        std::string* targets[2];
        Fd* owners[2];
        for (auto [fd, target] : {std::pair{&m_stdout, &out.out}, std::pair{&m_stderr, &out.err}}) {
            if (!*fd) continue;
            fds[count] = pollfd{fd->get(), POLLIN, 0};
            targets[count] = target;
            owners[count] = fd;
            ++count;
        }
        const int ready = ::poll(fds, count, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (ready == 0) {
            kill();
            return std::optional<Drained>();
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            auto more = read_chunk(fds[i].fd, *targets[i]);
            if (!more) return fail(more.error());
            if (!*more) owners[i]->reset();
        }
    }
    auto status = wait(deadline);
    if (!status) return fail(status.error());
    if (!*status) {
        kill();
        return std::optional<Drained>();
    }
    out.exit_status = **status;
    return std::optional<Drained>(std::move(out));
}

Result<std::optional<int>> ChildProcess::wait(std::optional<Clock::time_point> deadline) {
    if (m_reaped) return fail("the process was already reaped");
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(m_pid, &status, deadline ? WNOHANG : 0);
        if (got == m_pid) {
            m_reaped = true;
            return std::optional<int>(decode_status(status));
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            m_reaped = true;
            return fail(error_text(errno));
        }
        if (Clock::now() >= *deadline) return std::optional<int>();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::kill() {
    if (m_reaped) return;
    // The group first: the leader's id keeps the group's id from being reused until it is reaped.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    reap_blocking();
}

void ChildProcess::reap_blocking() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

std::optional<std::string> FdLineReader::next() {
    for (;;) {
        if (auto line = take_line(m_buffer)) return line;
        if (m_ended) {
            if (m_buffer.empty()) return std::nullopt;
            std::string last = std::exchange(m_buffer, {});
            if (!last.empty() && last.back() == '\r') last.pop_back();
            return last;
        }
        auto more = read_chunk(m_fd, m_buffer);
        if (!more || !*more) m_ended = true;
    }
}

}  // namespace velmora::core
