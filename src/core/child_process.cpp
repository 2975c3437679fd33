/*
 * Runs programs under a keeper process and talks to them over pipes, with reads and writes bounded
 * by a deadline and cut short by a process-wide cancellation. ChildProcess::start prepares the
 * streams, has start_kept fork the keeper and enters its id in a shared set. Callers then write,
 * read lines or drain both outputs, and wait() or kill() reaps the keeper, with m_reaped guarding
 * against a second reaping. cancel_children() raises a flag, makes an eventfd readable and signals
 * the keepers in the set; new starts fail until resume_children(). FdLineReader splits a plain
 * descriptor into lines and takes no part in cancellation.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "core/child_keeper.hpp"
#include "core/child_process_testing.hpp"

namespace velmora::core {
namespace {

constexpr std::size_t chunk_size = 8192;

// The keepers of the live children, so cancel_children() can reach them from any thread. A
// child leaves the set before it is reaped, so its id is never signalled once it may be reused.
struct LiveChildren {
    std::mutex mutex;
    std::set<ProcessId> keepers;
    // Atomic because the waits test it without taking the mutex; it is changed only with the mutex
    // held, so it stays in step with the set.
    std::atomic<bool> cancelled = false;
    // Readable once cancelled: every wait polls it beside its own descriptors.
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

LiveChildren& live_children() {
    static LiveChildren live;
    return live;
}

void forget_child(ProcessId keeper) {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.keepers.erase(keeper);
}

std::string over_limit_text(std::string_view what, std::size_t limit) {
    // Whole MiB, rounded down: 8388608 >> 20 prints as 8.
    return fmt::format("{} went over {} MiB", what, limit >> 20);
}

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
    // Rounded up, so with 0.4 ms left poll sleeps 1 ms instead of spinning on a zero timeout until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    // poll takes an int; the cap of 2^30 ms, about 12 days, keeps the cast in range.
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

// The keeper already turns a signal that ended the program into an exit code, so the signal branch
// is for a keeper that was itself killed: SIGKILL (9) gives 137 either way.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// One chunk appended to `out`; false at the end of the stream. Errors other than an
// interruption count as the end too, after being reported.
Result<bool> read_chunk(int fd, std::string& out) {
    // At most one successful read per call, so the callers can check deadline, cancellation and
    // size limit between chunks.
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

// Takes the first line out of `buffer`, if it holds a whole one. `scanned` bytes at its start
// are known to hold no line end, so a long line is scanned once, not once per chunk.
std::optional<std::string> take_line(std::string& buffer, std::size_t& scanned) {
    // With "abc" scanned and "d\n" appended, the search starts at index 3. From "ab\r\ncd" the
    // line is "ab" and "cd" stays in the buffer.
    const std::size_t end = buffer.find('\n', scanned);
    if (end == std::string::npos) {
        scanned = buffer.size();
        return std::nullopt;
    }
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    // What follows the line end has not been searched yet, so scanning must start again from the
    // front.
    scanned = 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int wake_fd() {
    return live_children().wake.get();
}

}  // namespace

// Holding the mutex throughout closes the gap with start(): a keeper is either in the set already
// and signalled here, or start() finds the flag set when it adds it.
void cancel_children() {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.cancelled.store(true);
    const std::uint64_t one = 1;
    // The waits poll this descriptor but never read it, so one write wakes them all and it stays
    // readable until resume_children() empties it.
    if (live.wake) (void)::write(live.wake.get(), &one, sizeof one);
    // The keeper ends its program and all it started; the owner's wait then fails at once.
    for (ProcessId keeper : live.keepers) ::kill(keeper, SIGTERM);
}

bool children_cancelled() {
    return live_children().cancelled.load();
}

void resume_children() {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.cancelled.store(false);
    std::uint64_t count = 0;
    // One read sets the eventfd's counter back to zero however many cancellations were added to
    // it; without it later waits would still see a cancellation.
    if (live.wake) (void)::read(live.wake.get(), &count, sizeof count);
}

Result<ChildProcess> ChildProcess::start(const ChildLaunch& launch) {
    // A child that exits before reading its input must fail our write, not end this process.
    static std::once_flag ignore_pipe;
    std::call_once(ignore_pipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    if (children_cancelled()) return fail(children_cancelled_error());
    ChildProcess child;
    // Our copies of the child's ends close when this function returns. If we kept the write end of
    // an output pipe, reading it would never reach the end.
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
                // Only our end: the child's own end stays as it expects.
                ::fcntl(ours[i]->get(), F_SETFL, ::fcntl(ours[i]->get(), F_GETFL) | O_NONBLOCK);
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
    KeeperLaunch kept_launch{launch.program,     std::move(argv),     launch.working_dir,
                             child_ends[0].get(), child_ends[1].get(), child_ends[2].get()};
    auto kept = start_kept(kept_launch);
    if (!kept) return fail(kept.error());
    child.m_pid = kept->keeper;
    child.m_lifeline = std::move(kept->lifeline);
    // From here on the destructor has a keeper to end and reap, so a later failure in this
    // function does not leave it running.
    child.m_reaped = false;
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.keepers.insert(child.m_pid);
    // Cancelled while it started: it must not escape the cancellation.
    if (live.cancelled.load()) ::kill(child.m_pid, SIGTERM);
    return child;
}

// The source is left marked as reaped with no id, so its destructor does not end the child that
// moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, true)),
      m_lifeline(std::move(other.m_lifeline)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)),
      m_buffer(std::move(other.m_buffer)),
      m_scanned(other.m_scanned),
      m_stdout_ended(other.m_stdout_ended) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended and reaped before its id is overwritten; afterwards
        // nothing here could reach it.
        kill();
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = std::exchange(other.m_reaped, true);
        m_lifeline = std::move(other.m_lifeline);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_buffer = std::move(other.m_buffer);
        m_scanned = other.m_scanned;
        m_stdout_ended = other.m_stdout_ended;
    }
    return *this;
}

// Blocks until the keeper has exited, unless the child was reaped before.
ChildProcess::~ChildProcess() {
    kill();
}

Result<void> ChildProcess::write(std::string_view data,
                                 std::optional<Clock::time_point> caller_deadline) {
    if (!m_stdin) return fail("standard input is closed");
    // A child that never reads must not hold us: our end does not block, and we wait for room
    // no longer than the limit, nor past the wait the caller is in.
    auto deadline = Clock::now() + child_write_limit;
    if (caller_deadline) deadline = std::min(deadline, *caller_deadline);
    while (!data.empty()) {
        const ssize_t n = ::write(m_stdin.get(), data.data(), data.size());
        if (n >= 0) {
            // A pipe may take only part: if the first write takes 65536 of 100000 bytes, the loop
            // goes on with the other 34464.
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        // The keeper holds a copy of the read end as its own standard input, so this comes once
        // the keeper is gone too, not as soon as the program closes its input.
        if (errno == EPIPE) return fail(ErrorKind::closed, error_text(errno));
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(error_text(errno));
        // Tested only after the pipe was found full, so data that fits is written even when the
        // deadline has passed.
        if (Clock::now() >= deadline) return fail("its standard input stayed full");
        pollfd p[2] = {{m_stdin.get(), POLLOUT, 0}, {wake_fd(), POLLIN, 0}};
        if (::poll(p, 2, poll_timeout(deadline)) < 0 && errno != EINTR) {
            return fail(error_text(errno));
        }
        if (children_cancelled()) return fail(children_cancelled_error());
    }
    return {};
}

void ChildProcess::close_stdin() {
    m_stdin.reset();
}

// Lines already buffered are handed out before the deadline, the end of the stream or a
// cancellation is looked at. A time-out leaves the child running and the partial line buffered, so
// a later call can go on from there.
Result<LineRead> ChildProcess::read_line(Clock::time_point deadline, std::size_t line_limit) {
    for (;;) {
        if (auto line = take_line(m_buffer, m_scanned)) {
            if (line->size() > line_limit) break;
            return LineRead{LineStatus::line, std::move(*line)};
        }
        // An unfinished line over the limit is refused at once; waiting for its end would let the
        // buffer grow without bound.
        if (m_buffer.size() > line_limit) break;
        if (m_stdout_ended || !m_stdout) {
            // Cancelling ends the program and so its output; without this test that would look
            // like a normal end.
            if (children_cancelled()) {
                kill();
                return fail(children_cancelled_error());
            }
            if (m_buffer.empty()) return LineRead{LineStatus::end, {}};
            m_scanned = 0;
            return LineRead{LineStatus::line, std::exchange(m_buffer, {})};
        }
        // Checked on every pass: a child that always has output ready never makes poll wait.
        if (Clock::now() >= deadline) return LineRead{LineStatus::timed_out, {}};
        pollfd p[2] = {{m_stdout.get(), POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (p[1].revents != 0 || children_cancelled()) {
            kill();
            return fail(children_cancelled_error());
        }
        if (ready == 0) return LineRead{LineStatus::timed_out, {}};
        // With no cancellation pending, a positive result from poll is about standard output, so
        // this read returns data, the end or an error without blocking.
        auto more = read_chunk(m_stdout.get(), m_buffer);
        if (!more) return fail(more.error());
        if (!*more) m_stdout_ended = true;
    }
    // Reached by the two breaks above: a line over the limit costs the child its life, and the
    // buffered text is dropped.
    kill();
    m_buffer.clear();
    m_scanned = 0;
    return fail(over_limit_text("a line of its output", line_limit));
}

// Collects the rest of both outputs and then the exit status. An empty optional means the deadline
// passed, and the child has then been killed and reaped.
Result<std::optional<Drained>> ChildProcess::drain(Clock::time_point deadline,
                                                   std::size_t stream_limit) {
    Drained out;
    // Text that read_line() took in but did not hand out belongs to the output and counts towards
    // its limit.
    out.out = std::exchange(m_buffer, {});
    m_scanned = 0;
    if (m_stdout_ended) m_stdout.reset();
    // Both streams are polled together, since a program blocked on one full pipe may never finish
    // the other. The keeper holds copies of the write ends, so the streams end when it exits, not
    // when the program closes them.
    while (m_stdout || m_stderr) {
        if (Clock::now() >= deadline) {
            kill();
            return std::optional<Drained>();
        }
        pollfd fds[3];
        nfds_t count = 0;
        std::string* targets[2];
        Fd* owners[2];
        std::string_view names[2];
        // The arrays are packed anew on each pass. Once standard output has ended, index 0 is
        // standard error and the wake descriptor moves to index 1.
        for (auto [fd, target, name] : {std::tuple{&m_stdout, &out.out, "its standard output"},
                                        std::tuple{&m_stderr, &out.err, "its standard error"}}) {
            if (!*fd) continue;
            fds[count] = pollfd{fd->get(), POLLIN, 0};
            targets[count] = target;
            owners[count] = fd;
            names[count] = name;
            ++count;
        }
        const nfds_t streams = count;
        if (wake_fd() >= 0) fds[count++] = pollfd{wake_fd(), POLLIN, 0};
        const int ready = ::poll(fds, count, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (children_cancelled()) {
            kill();
            return fail(children_cancelled_error());
        }
        if (ready == 0) {
            kill();
            return std::optional<Drained>();
        }
        for (nfds_t i = 0; i < streams; ++i) {
            if (fds[i].revents == 0) continue;
            auto more = read_chunk(fds[i].fd, *targets[i]);
            if (!more) return fail(more.error());
            // Closing our end drops the stream from the next pass, and the loop ends when both are
            // closed.
            if (!*more) owners[i]->reset();
            if (targets[i]->size() > stream_limit) {
                kill();
                return fail(over_limit_text(names[i], stream_limit));
            }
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

Result<std::optional<int>> ChildProcess::try_reap() {
    siginfo_t info{};
    for (;;) {
        // WNOWAIT only looks: an exited keeper stays a zombie, so its id cannot be reused before
        // waitpid below collects it.
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            break;
        if (errno == EINTR) continue;
        // No child can be waited for under this id any more, so kill() and the destructor must
        // leave it alone.
        m_reaped = true;
        forget_child(m_pid);
        return fail(error_text(errno));
    }
    // With WNOHANG a successful call also covers a keeper still running; the id stays 0 then.
    if (info.si_pid == 0) return std::optional<int>();
    // Out of the live set first: once reaped, its id may belong to someone else.
    forget_child(m_pid);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return std::optional<int>(decode_status(status));
}

// Without a deadline it waits as long as the child runs. An empty optional means the deadline
// passed with the child still running; unlike drain(), this leaves it alive.
Result<std::optional<int>> ChildProcess::wait(std::optional<Clock::time_point> deadline) {
    if (m_reaped) return fail("the process was already reaped");
    Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    for (;;) {
        auto reaped = try_reap();
        // Reaping is tried before the cancellation and deadline tests, so a child that has exited
        // yields its status even when either applies.
        if (!reaped || *reaped) return reaped;
        if (children_cancelled()) {
            kill();
            return fail(children_cancelled_error());
        }
        if (deadline && Clock::now() >= *deadline) return std::optional<int>();
        pollfd p[2] = {{exited.get(), POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        int timeout = deadline ? poll_timeout(*deadline) : -1;
        // Without a pidfd nothing wakes poll at the exit, so it wakes every 10 ms at the latest to
        // try reaping again.
        if (!exited) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
        (void)::poll(p, 2, timeout);
    }
}

void ChildProcess::kill() {
    if (m_reaped) return;
    // Leaves the set before the reaping, so cancel_children() cannot signal an id that has passed
    // to another process.
    forget_child(m_pid);
    // The keeper ends the program and everything it started as soon as the lifeline closes.
    m_lifeline.reset();
    // Must follow the closing of the lifeline; otherwise this would wait for the program to finish
    // by itself.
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
        if (auto line = take_line(m_buffer, m_scanned)) {
            // The first line end after an overflow closes the line being skipped, so its tail is
            // dropped too. With a limit of 10, twelve bytes without a line end are discarded, then
            // "xy\nok\n" yields only "ok".
            if (std::exchange(m_skipping, false) || line->size() > line_limit) continue;
            return line;
        }
        if (m_buffer.size() > line_limit) {
            m_buffer.clear();
            m_scanned = 0;
            m_skipping = true;
        }
        if (m_ended) {
            // Text left at the end is a last line without a line end, unless it is the tail of a
            // line being skipped.
            if (m_buffer.empty() || m_skipping) return std::nullopt;
            std::string last = std::exchange(m_buffer, {});
            m_scanned = 0;
            if (!last.empty() && last.back() == '\r') last.pop_back();
            return last;
        }
        auto more = read_chunk(m_fd, m_buffer);
        // A read error counts as the end; the next pass still hands out what was buffered.
        if (!more || !*more) m_ended = true;
    }
}

}  // namespace velmora::core
