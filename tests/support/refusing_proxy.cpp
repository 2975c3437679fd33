/*
 * Accepts loopback connections on one background thread, notes the first line of each request and
 * answers it with a fixed refusal. The constructor has the socket listening before it starts the
 * thread, so a client can connect as soon as the object exists. Clients are served one at a time,
 * and the mutex guards only the noted lines, which tests read from their own thread.
 * ScopedHttpsProxy points the process at this address through environment variables.
 */
#include "support/refusing_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <csignal>
#include <stdexcept>

namespace velmora::testing {

RefusingProxy::RefusingProxy() {
    // A client may hang up before the refusal is written; with the signal ignored, write() returns
    // an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("proxy could not listen");
    }
    // The bind asked for port 0, so the system chose a free one, and getsockname() has put it into
    // address.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

RefusingProxy::~RefusingProxy() {
    // Wakes the blocked accept().
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

std::string RefusingProxy::address() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> RefusingProxy::request_lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void RefusingProxy::serve() {
    for (;;) {
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The destructor's shutdown() makes accept4() fail, which ends the thread so that join()
        // can return.
        if (client < 0) return;
        std::string request;
        char buffer[4096];
        // The headers may arrive in pieces, so the search covers everything gathered so far. A
        // client that closes early ends the loop, and whatever it sent is still noted.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(request.substr(0, request.find("\r\n")));
        }
        // A body a client could mistake for the provider's reply if it took this status.
        static constexpr std::string_view refusal =
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
            "Connection: close\r\n\r\nblocked by pol.";
        ssize_t ignored = ::write(client, refusal.data(), refusal.size());
        (void)ignored;
        ::close(client);
    }
}

ScopedHttpsProxy::ScopedHttpsProxy(const RefusingProxy& proxy) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy"}) {
        ::setenv(name, proxy.address().c_str(), 1);
    }
    // An exclusion list left in the environment could let requests bypass the proxy.
    for (const char* name : {"NO_PROXY", "no_proxy"}) ::unsetenv(name);
}

ScopedHttpsProxy::~ScopedHttpsProxy() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy"}) ::unsetenv(name);
}

}  // namespace velmora::testing
