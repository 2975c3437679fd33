/*
 * Hands out one mutex per session id from a registry of weak references, so a mutex lives as long
 * as some turn holds or awaits it.
 */
#include "modes/session_locks.hpp"

#include <map>

namespace velmora::modes {

SessionLock lock_mode_session(std::string_view session_id) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> registry;
    std::shared_ptr<std::mutex> mutex;
    {
        const std::lock_guard guard(registry_mutex);
        // Sessions nobody plays any more leave the registry.
        for (auto it = registry.begin(); it != registry.end();) {
            it = it->second.expired() ? registry.erase(it) : std::next(it);
        }
        auto& slot = registry[std::string(session_id)];
        // A turn still waiting already owns a share, so its entry cannot expire and a newcomer
        // joins the same mutex.
        mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
    }
    // Locking happens after the registry guard is released; waiting under it would block turns on
    // other sessions too.
    return SessionLock(std::move(mutex));
}

}  // namespace velmora::modes
