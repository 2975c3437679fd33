#pragma once

#include <cstddef>
#include <functional>

namespace velmora::core {

// The async runtime: a worker pool that grows while every worker is busy (model calls have no
// time-out, so a slow task never starves the others), and a blocking pool for long child-process
// work. Tasks never let an exception escape: one that throws is caught and reported on stderr.
class Runtime {
  public:
    using Task = std::move_only_function<void()>;

    static Runtime& instance();

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(Task task);
    void spawn_blocking(Task task);

    // Blocks until no task is queued or running (tasks spawned by tasks included).
    void wait_idle();

    std::size_t pending() const;

  private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace velmora::core
