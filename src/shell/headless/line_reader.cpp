#include "shell/headless/line_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velmora::shell {

LineReader::LineReader(int fd) : m_fd(fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool LineReader::wait_for_input() {
    pollfd watched[2] = {{m_fd, POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    // Without a wake descriptor the reader cannot be interrupted, only read on.
    const nfds_t count = m_wake ? 2 : 1;
    for (;;) {
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR) continue;
            return true;  // the read that follows reports the trouble
        }
        if (count == 2 && watched[1].revents != 0) return false;
        if (watched[0].revents != 0) return true;
    }
}

std::optional<std::string> LineReader::next() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || m_ended) return std::nullopt;
        m_reading = true;
        m_reader = std::this_thread::get_id();
    }
    std::optional<std::string> line;
    bool ended = false;
    if (wait_for_input()) {
        std::string text;
        for (;;) {
            char byte = 0;
            const ssize_t got = ::read(m_fd, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got == 1 && byte != '\n') {
                text.push_back(byte);
                continue;
            }
            if (got == 1 || !text.empty()) line = std::move(text);
            ended = got != 1;
            break;
        }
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
    if (!m_wake || (m_reading && m_reader == std::this_thread::get_id())) return;
    m_idle.wait(lock, [&] { return !m_reading; });
}

}  // namespace velmora::shell
