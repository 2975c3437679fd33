/*
 * Batches posted tasks into one idle source: post schedules drain only when none is pending, and
 * drain swaps the whole queue out and runs it without holding the lock, so a task may post again.
 */
#include "shell/gtk/main_queue.hpp"

#include <glib.h>

namespace velmora::shell::gtk {

void MainQueue::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;  // `task` dies here, outside the queue
        m_tasks.push_back(std::move(task));
        if (m_scheduled) return;
        m_scheduled = true;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
    auto* queue = static_cast<MainQueue*>(self);
    std::deque<Task> tasks;
    {
        std::lock_guard lock(queue->m_mutex);
        tasks.swap(queue->m_tasks);
        queue->m_scheduled = false;
    }
    for (auto& task : tasks) {
        bool closed;
        {
            std::lock_guard lock(queue->m_mutex);
            closed = queue->m_closed;
        }
        // Checked before each task because an earlier one may have closed the queue; the remaining
        // tasks are then destroyed unrun.
        if (closed) break;
        task();
    }
    return G_SOURCE_REMOVE;
}

void MainQueue::close() {
    // Declared outside the lock's scope so that the tasks' destructors run after the mutex is
    // released.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
}

}  // namespace velmora::shell::gtk
