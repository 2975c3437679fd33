#pragma once

// Reading request lines from standard input.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/handle.hpp"
#include "core/thread_contract.hpp"

namespace velmora::shell {

// The longest request line taken: room for the largest Base64 upload the interface sends (an
// image or a recording of up to 25 MB) with its request around it.
inline constexpr std::size_t request_line_limit = std::size_t{64} << 20;

// Reads request lines from a descriptor it does not own, in large reads, yet never takes more
// than the current line from it: what follows stays in the descriptor, so a process started in
// this one's place reads on from exactly there. A pipe is looked into with tee() before its
// bytes are taken, a stream socket is peeked into, a file is read ahead and sought back, and a
// terminal in canonical mode, which never gives more than a line per read, is read plainly;
// anything else is read a byte at a time, except a terminal outside canonical mode (a program
// driving a pseudo-terminal raw), which cannot be peeked into and would cost a system call per
// byte: it is read in blocks, and what comes after the line waits here for the next one (a
// process started in this one's place misses only what was typed ahead of a restart).
class LineReader {
  public:
    explicit LineReader(int fd, std::size_t line_limit = request_line_limit);

    // The next line without its "\n" (a last line without one counts too); nullopt at the end
    // of the input, on a read error, or once stopped. A line longer than the limit is taken
    // from the input whole but not kept: it reads as an empty line, and too_long() is true
    // until the next call.
    std::optional<std::string> next();
    bool too_long() const { return m_too_long; }

    // Makes next() answer nullopt from now on and waits until no line is being read, so nothing
    // more is taken from the descriptor. On the reading thread it only marks the stop.
    VELMORA_ANY_THREAD void stop();

    // The reads and peeks made on the descriptor so far.
    std::size_t system_reads() const { return m_system_reads; }

  private:
    enum class Mode { pipe, socket, file, terminal, raw_terminal, bytes };

    // Blocks until the descriptor has input or the reader is stopped; false when stopped.
    bool wait_for_input();
    // Up to `size` bytes of what comes next, left in the descriptor; 0 at its end, -1 on error.
    long look_ahead(char* buffer, std::size_t size);
    // Takes `count` bytes that look_ahead has shown out of the descriptor.
    bool take(std::size_t count, std::size_t looked);
    // Reads one line; false at the end of the input or on an error.
    bool read_line(std::string& text, bool& over, bool& any);

    const int m_fd;
    const std::size_t m_limit;
    Mode m_mode = Mode::bytes;
    std::string m_look;   // what look_ahead shows
    std::string m_ahead;  // read from a raw terminal past the last line
    core::Fd m_peek_read;
    core::Fd m_peek_write;
    core::Fd m_wake;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_stopped = false;
    bool m_ended = false;
    bool m_reading = false;
    bool m_too_long = false;
    std::size_t m_system_reads = 0;
    std::thread::id m_reader;
};

}  // namespace velmora::shell
