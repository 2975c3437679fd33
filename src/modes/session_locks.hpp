#pragma once

// Serialises the turns on one mode session inside this process: a turn holds its session's lock
// from loading the row to saving it, across the model call, so two overlapping submits cannot
// both read the same state and lose one answer.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/thread_contract.hpp"

namespace velmora::modes {

class SessionLock {
  public:
    explicit SessionLock(std::shared_ptr<std::mutex> mutex)
        : m_mutex(std::move(mutex)), m_lock(*m_mutex) {}

  private:
    std::shared_ptr<std::mutex> m_mutex;  // outlives the lock below
    std::unique_lock<std::mutex> m_lock;
};

// Blocks until no other turn holds the session.
VELMORA_ANY_THREAD SessionLock lock_mode_session(std::string_view session_id);

}  // namespace velmora::modes
