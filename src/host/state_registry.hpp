#pragma once

// The registry of the state the shell manages.

#include <atomic>
#include <memory>

#include "core/thread_contract.hpp"
#include "host/app_state.hpp"

namespace velmora::host {

// The shell's managed-state registry: written once by the setup hook, then read by any thread.
class VELMORA_ANY_THREAD StateRegistry {
  public:
    // false (and the value dropped) when a state is already registered.
    bool manage(AppState state) {
        auto owned = std::make_unique<AppState>(std::move(state));
        const AppState* expected = nullptr;
        if (!m_state.compare_exchange_strong(expected, owned.get())) return false;
        m_owner = std::move(owned);
        return true;
    }
    const AppState* get() const { return m_state.load(std::memory_order_acquire); }

  private:
    std::atomic<const AppState*> m_state{nullptr};
    std::unique_ptr<AppState> m_owner;
};

}  // namespace velmora::host
