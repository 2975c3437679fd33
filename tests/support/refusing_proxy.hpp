#pragma once

// A proxy on 127.0.0.1 with a free port that refuses every CONNECT with "403 Forbidden", as an
// https proxy does when a policy blocks the tunnel. Records the request line of each attempt.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class RefusingProxy {
  public:
    RefusingProxy();
    ~RefusingProxy();
    RefusingProxy(const RefusingProxy&) = delete;
    RefusingProxy& operator=(const RefusingProxy&) = delete;

    // "http://127.0.0.1:<port>"
    std::string address() const;
    // "CONNECT host:port HTTP/1.1" of every attempt so far.
    std::vector<std::string> request_lines() const;

  private:
    void serve();

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Sends the process's https requests through `proxy` while it lives (curl reads the variables).
class ScopedHttpsProxy {
  public:
    explicit ScopedHttpsProxy(const RefusingProxy& proxy);
    ~ScopedHttpsProxy();
    ScopedHttpsProxy(const ScopedHttpsProxy&) = delete;
    ScopedHttpsProxy& operator=(const ScopedHttpsProxy&) = delete;
};

}  // namespace velmora::testing
