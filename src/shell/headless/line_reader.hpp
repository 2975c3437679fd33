#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/handle.hpp"

namespace velmora::shell {

// Reads request lines from a descriptor it does not own. It takes one byte at a time, so what
// follows the current line stays in the descriptor: a process started in this one's place
// reads on from exactly there.
class LineReader {
  public:
    explicit LineReader(int fd);

    // The next line without its "\n" (a last line without one counts too); nullopt at the end
    // of the input, on a read error, or once stopped.
    std::optional<std::string> next();

    // Makes next() answer nullopt from now on and waits until no line is being read, so nothing
    // more is taken from the descriptor. Any thread; on the reading thread it only marks the stop.
    void stop();

  private:
    // Blocks until the descriptor has input or the reader is stopped; false when stopped.
    bool wait_for_input();

    const int m_fd;
    core::Fd m_wake;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_stopped = false;
    bool m_ended = false;
    bool m_reading = false;
    std::thread::id m_reader;
};

}  // namespace velmora::shell
