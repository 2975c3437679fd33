/*
 * Keeps the main thread's id in one atomic, which bind_main_thread stores and the two queries
 * compare with an id, so threads can ask without a lock.
 */
#include "core/thread_contract.hpp"

#include <atomic>
#include <thread>

namespace velmora::core {

namespace {
// A default id names no thread.
std::atomic<std::thread::id> main_thread_id;
}  // namespace

void bind_main_thread() {
    main_thread_id.store(std::this_thread::get_id(), std::memory_order_release);
}

bool is_main_thread() {
    return main_thread_id.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool main_thread_bound() {
    return main_thread_id.load(std::memory_order_acquire) != std::thread::id();
}

}  // namespace velmora::core
