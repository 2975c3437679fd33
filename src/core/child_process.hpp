#pragma once

// One child process with pipes to its standard streams, owned by one object: whatever path a
// caller takes out of its scope (an answer, an error, a time-out, an exception), the child and
// everything it started are ended and reaped there. The program runs under a keeper
// (child_keeper.hpp), so nothing it starts outlives it or this process. Pipes are close-on-exec
// on our side, so no other child inherits them. Every wait is bounded: by its deadline, checked
// on every pass, by byte caps on what is held in memory, and by cancel_children().

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/thread_contract.hpp"

namespace velmora::core {

enum class Stream {
    inherit,  // this process's own stream
    pipe,     // a pipe the owner reads or writes
    null,     // /dev/null
};

struct ChildLaunch {
    std::filesystem::path program;
    std::vector<std::string> args;  // after argv[0], which is the program's path
    std::filesystem::path working_dir;
    Stream stdin_mode = Stream::null;
    Stream stdout_mode = Stream::pipe;
    Stream stderr_mode = Stream::null;
};

using Clock = std::chrono::steady_clock;

// What one read of a line found.
enum class LineStatus { line, end, timed_out };

struct LineRead {
    LineStatus status = LineStatus::end;
    std::string line;  // without its "\n"
};

// The most a line read by read_line may hold, and the most drain keeps of each stream.
inline constexpr std::size_t child_line_limit = std::size_t{8} << 20;
inline constexpr std::size_t child_stream_limit = std::size_t{4} << 20;
// The longest a write waits for a child that does not read its input.
inline constexpr std::chrono::seconds child_write_limit{30};

// The error of every wait on a child once cancel_children() has been called.
inline constexpr std::string_view children_cancelled_text = "request cancelled: the app is closing";
inline Error children_cancelled_error() {
    return Error(ErrorKind::cancelled, std::string(children_cancelled_text));
}

// Ends every live child at once (and what it started), makes every wait on one fail with
// children_cancelled_text, and refuses every later start. For a process about to end.
VELMORA_ANY_THREAD void cancel_children();
bool children_cancelled();
// Lets later children start again after cancel_children() (a wind-down that was called off).
void resume_children();

struct Drained {
    std::string out;
    std::string err;
    int exit_status = 0;  // the exit code, or 128 + the signal's number
};

class ChildProcess {
  public:
    // Starts the child; the error is the system's text.
    static Result<ChildProcess> start(const ChildLaunch& launch);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    ProcessId pid() const { return m_pid; }

    // Writes all of `data` to the child's standard input, waiting for room no later than
    // `deadline` and no longer than child_write_limit, whichever comes first; the error is the
    // system's text, of kind `closed` when the child no longer reads its input.
    Result<void> write(std::string_view data,
                       std::optional<Clock::time_point> deadline = std::nullopt);
    void close_stdin();

    // Reads one line from standard output, waiting no later than `deadline`. A read error is the
    // system's text; a line longer than `line_limit` ends the child and fails.
    Result<LineRead> read_line(Clock::time_point deadline,
                               std::size_t line_limit = child_line_limit);

    // Reads standard output and standard error together to their ends, so a child that fills one
    // pipe never stalls, then reaps the child. At the deadline the child is killed and the answer
    // is nullopt; a stream that goes over `stream_limit` ends the child and fails.
    Result<std::optional<Drained>> drain(Clock::time_point deadline,
                                         std::size_t stream_limit = child_stream_limit);

    // Waits for the child to end; nullopt when the deadline passed first (it keeps running).
    Result<std::optional<int>> wait(std::optional<Clock::time_point> deadline);

    // Ends the child and all it started at once and reaps it; does nothing once it has been
    // reaped.
    void kill();

    // Hands over the standard output or error pipe, for a reader of its own.
    Fd take_stdout() { return std::move(m_stdout); }
    Fd take_stderr() { return std::move(m_stderr); }

  private:
    ChildProcess() = default;
    void reap_blocking();
    // nullopt while the child runs; its exit status once it has ended and has been reaped.
    Result<std::optional<int>> try_reap();

    ProcessId m_pid = -1;  // the keeper's: its exit status is the program's
    bool m_reaped = true;
    Fd m_lifeline;
    Fd m_stdin;
    Fd m_stdout;
    Fd m_stderr;
    std::string m_buffer;  // read from standard output, not yet handed out as lines
    std::size_t m_scanned = 0;  // bytes of m_buffer known to hold no "\n"
    bool m_stdout_ended = false;
};

// Reads a descriptor line by line ("\n" ends a line, a "\r" before it is dropped) until its end;
// a final line without "\n" is handed out too. For the plain reader threads of a child's pipes.
class FdLineReader {
  public:
    explicit FdLineReader(int fd) : m_fd(fd) {}
    // nullopt at the end of the stream or on a read error.
    std::optional<std::string> next();

    // A longer line is dropped whole, as a line that cannot be read.
    static constexpr std::size_t line_limit = 64 * 1024;

  private:
    int m_fd;
    std::string m_buffer;
    std::size_t m_scanned = 0;
    bool m_ended = false;
    bool m_skipping = false;
};

}  // namespace velmora::core
