#pragma once

// The lock every database write of this process takes.

#include <utility>

#include "core/thread_contract.hpp"

namespace velmora::db {

// The process's one database writer. Every write of this process takes it (the transaction
// guard for an immediate transaction, the single-statement helpers otherwise), so writers queue
// here instead of failing on each other after SQLite's busy wait; other processes are still
// kept apart by SQLite's own locks. Hold it only for a statement or a short transaction, never
// across a network call.
//
// Re-entrant on the thread that took it: a second connection writing
// on that thread waits at SQLite, as it would without this lock, instead of hanging here. A hold
// may be released on another thread than the one that took it.
class VELMORA_ANY_THREAD WriterLock {
  public:
    // Blocks until this thread holds the lock.
    [[nodiscard]] static WriterLock acquire();

    WriterLock() = default;  // holds nothing
    WriterLock(WriterLock&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
    WriterLock& operator=(WriterLock&& other) noexcept;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    ~WriterLock() { release(); }

    void release();
    bool held() const { return m_held; }

  private:
    bool m_held = false;
};

}  // namespace velmora::db
