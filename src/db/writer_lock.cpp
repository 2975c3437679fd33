#include "db/writer_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::db {
namespace {

// Owned by the thread that took it first; the holds of that thread nest. A hold may end on
// another thread (a transaction handed to a worker to commit).
struct Writer {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int holds = 0;
};

Writer& writer() {
    static Writer state;
    return state;
}

}  // namespace

WriterLock WriterLock::acquire() {
    Writer& w = writer();
    std::unique_lock lock(w.mutex);
    const auto me = std::this_thread::get_id();
    if (w.holds == 0 || w.owner != me) {
        w.released.wait(lock, [&] { return w.holds == 0; });
        w.owner = me;
    }
    ++w.holds;
    WriterLock hold;
    hold.m_held = true;
    return hold;
}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
    if (this != &other) {
        release();
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void WriterLock::release() {
    if (!std::exchange(m_held, false)) return;
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    if (--w.holds == 0) {
        w.owner = std::thread::id{};
        w.released.notify_one();
    }
}

}  // namespace velmora::db
