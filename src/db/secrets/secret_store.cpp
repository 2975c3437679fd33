#include "db/secrets/secret_store.hpp"

#include <mutex>
#include <utility>

#include "db/secrets/secret_store_hook.hpp"

namespace velmora::db::secrets {

namespace {

std::mutex& store_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<SecretStore>& replacement() {
    static std::unique_ptr<SecretStore> store;
    return store;
}

SecretStore& built_in_store() {
    // Never destroyed: a key read on a worker may still run while the process exits.
    static SecretStore* const built_in = make_default_secret_store().release();
    return *built_in;
}

}  // namespace

SecretStore& secret_store() {
    SecretStore& built_in = built_in_store();
    std::lock_guard lock(store_mutex());
    if (replacement()) return *replacement();
    return built_in;
}

std::atomic<bool>& prompt_dismissed() {
    static std::atomic<bool> dismissed = false;
    return dismissed;
}

void cancel_secret_calls() {
    secret_store().cancel_pending();
}

void connect_secret_store_ahead() {
    secret_store().connect_ahead();
}

namespace testing_hook {

std::unique_ptr<SecretStore> replace_secret_store(std::unique_ptr<SecretStore> store) {
    std::lock_guard lock(store_mutex());
    // Another store has never shown a prompt.
    prompt_dismissed() = false;
    return std::exchange(replacement(), std::move(store));
}

}  // namespace testing_hook

}  // namespace velmora::db::secrets
