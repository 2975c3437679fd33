/*
 * Splits a descriptor's input into lines while leaving what follows the current line where another
 * process can still read it. The constructor picks a reading mode from the descriptor's type;
 * next() then waits in wait_for_input() and lets read_line() alternate look_ahead(), which shows
 * bytes, with take(), which consumes as many of them as belong to the line. The mutex guards the
 * stop, end and reading flags that next() shares with stop(), and an eventfd wakes a reader that
 * is blocked in poll().
 */
#include "shell/headless/line_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velmora::shell {
namespace {

// Looks start small and double in read_line(), so short requests copy little: a 10000-byte line is
// done after looks of 4096 and 8192 bytes.
constexpr std::size_t first_look = 4096;
// A pipe's own buffer: tee() shows at most what our private pipe can hold.
constexpr std::size_t largest_look = 64 * 1024;

}  // namespace

// A probe that fails leaves the mode at `bytes`, which asks nothing of the descriptor except that
// it can be read.
LineReader::LineReader(int fd, std::size_t line_limit)
    : m_fd(fd), m_limit(line_limit), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    if (S_ISFIFO(info.st_mode)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            m_peek_read.reset(fds[0]);
            m_peek_write.reset(fds[1]);
            m_mode = Mode::pipe;
        }
    } else if (S_ISSOCK(info.st_mode)) {
        // Taking part of a datagram would lose the rest of it.
        int type = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM) {
            m_mode = Mode::socket;
        }
    } else if (S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0) {
        m_mode = Mode::file;
    } else if (termios settings{}; ::isatty(fd) && ::tcgetattr(fd, &settings) == 0) {
        m_mode = (settings.c_lflag & ICANON) != 0 ? Mode::terminal : Mode::raw_terminal;
    }
}

bool LineReader::wait_for_input() {
    // Bytes held here are invisible to poll(), which could block although a whole line is waiting.
    if (!m_ahead.empty()) return !m_stopped;
    pollfd watched[2] = {{m_fd, POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    // Without a wake descriptor the reader cannot be interrupted, only read on.
    const nfds_t count = m_wake ? 2 : 1;
    for (;;) {
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR) continue;
            return true;  // the read that follows reports the trouble
        }
        // Checked before the input, so a stop wins when both are ready. The eventfd is never read
        // back, so it stays readable and later waits end here too.
        if (count == 2 && watched[1].revents != 0) return false;
        // A hang-up or error counts as well: the read that follows then finds the end or the
        // failure.
        if (watched[0].revents != 0) return true;
    }
}

long LineReader::look_ahead(char* buffer, std::size_t size) {
    if (!m_ahead.empty()) {
        const std::size_t got = std::min(size, m_ahead.size());
        std::memcpy(buffer, m_ahead.data(), got);
        m_ahead.erase(0, got);
        return static_cast<long>(got);
    }
    for (;;) {
        ssize_t got = 0;
        ++m_system_reads;
        if (m_mode == Mode::pipe) {
            got = ::tee(m_fd, m_peek_write.get(), size, 0);
            if (got < 0 && errno == EINVAL) {
                // A refused tee() has taken nothing, so reading can go on byte by byte without
                // losing input.
                m_mode = Mode::bytes;
                continue;
            }
            if (got > 0) {
                // The copy goes back out of our own pipe, whole, before anything else.
                std::size_t have = 0;
                while (have < static_cast<std::size_t>(got)) {
                    const ssize_t n = ::read(m_peek_read.get(), buffer + have,
                                             static_cast<std::size_t>(got) - have);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return -1;
                    have += static_cast<std::size_t>(n);
                }
            }
        } else if (m_mode == Mode::socket) {
            got = ::recv(m_fd, buffer, size, MSG_PEEK);
            if (got < 0 && errno == ENOTSOCK) {
                m_mode = Mode::bytes;
                continue;
            }
        } else {
            // One byte at a time cannot run past the newline; in the other modes take() deals with
            // the surplus.
            got = ::read(m_fd, buffer, m_mode == Mode::bytes ? 1 : size);
        }
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

// `looked` is what the last look_ahead() returned and `count` the part that belongs to the line.
// For a file, a 100-byte line and its newline out of 4096 bytes shown seek by 101 - 4096 = -3995,
// to the start of the next line.
bool LineReader::take(std::size_t count, std::size_t looked) {
    if (m_mode == Mode::file) {
        if (looked == count) return true;
        return ::lseek(m_fd, static_cast<off_t>(count) - static_cast<off_t>(looked), SEEK_CUR) >= 0;
    }
    // What was shown was taken already; what a raw terminal gave past the line is kept here.
    if (m_mode == Mode::raw_terminal && count < looked) {
        // Put in front, because look_ahead() may have handed out just the first part of m_ahead,
        // and the rest comes later in the input.
        m_ahead.insert(0, m_look.data() + count, looked - count);
    }
    if (m_mode == Mode::bytes || m_mode == Mode::terminal || m_mode == Mode::raw_terminal) {
        return true;
    }
    // What was shown has been used: its buffer takes the bytes again.
    char* scratch = m_look.data();
    // Pipes and sockets still hold the bytes shown. A read may return fewer than asked, so it
    // repeats until exactly `count` are gone.
    while (count > 0) {
        ++m_system_reads;
        const ssize_t n = ::read(m_fd, scratch, std::min(count, m_look.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LineReader::read_line(std::string& text, bool& over, bool& any) {
    m_look.resize(largest_look);
    char* buffer = m_look.data();
    std::size_t look = first_look;
    for (;;) {
        const long got = look_ahead(buffer, look);
        if (got <= 0) return false;
        any = true;
        const auto shown = static_cast<std::size_t>(got);
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', shown));
        const std::size_t part = end ? static_cast<std::size_t>(end - buffer) : shown;
        // The newline does not count towards the limit: with a limit of 10 and 8 bytes kept, 2
        // more fit and 3 do not. Once over, the loop goes on taking without keeping, so the next
        // call starts on a fresh line.
        if (!over && text.size() + part > m_limit) {
            over = true;
            text.clear();
            text.shrink_to_fit();
        }
        if (!over) text.append(buffer, part);
        // The newline leaves with its line: of "ab\ncd", 3 bytes are taken and "cd" remains.
        if (!take(end ? part + 1 : shown, shown)) return false;
        if (end) return true;
        look = std::min(look * 2, largest_look);
    }
}

std::optional<std::string> LineReader::next() {
    {
        std::lock_guard lock(m_mutex);
        m_too_long = false;
        if (m_stopped || m_ended) return std::nullopt;
        // The lock is released while reading, or stop() could not get in to wake a blocked reader;
        // this flag tells it that a read is under way.
        m_reading = true;
        m_reader = std::this_thread::get_id();
    }
    std::optional<std::string> line;
    bool ended = false;
    if (wait_for_input()) {
        std::string text;
        bool over = false;
        bool any = false;
        const bool whole = read_line(text, over, any);
        // Input that ends after some bytes still yields them as a line; `ended` then makes the
        // following call answer nullopt.
        if (whole || any) line = over ? std::string() : std::move(text);
        m_too_long = over && line.has_value();
        ended = !whole;
    }
    std::lock_guard lock(m_mutex);
    m_reading = false;
    m_ended = m_ended || ended;
    m_idle.notify_all();
    return line;
}

void LineReader::stop() {
    std::unique_lock lock(m_mutex);
    m_stopped = true;
    if (m_wake) {
        const std::uint64_t one = 1;
        (void)::write(m_wake.get(), &one, sizeof one);
    }
    // The reading thread would wait for itself, and without a wake descriptor a blocked poll()
    // might never return, so neither case waits.
    if (!m_wake || (m_reading && m_reader == std::this_thread::get_id())) return;
    m_idle.wait(lock, [&] { return !m_reading; });
}

}  // namespace velmora::shell
