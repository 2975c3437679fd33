/*
 * Hands out the one credential store of the process: a replacement if one is installed, otherwise
 * a built-in store made on first use and kept until the process ends.
 */
#include "keyring/secret_store.hpp"

#include <mutex>
#include <utility>

#include "keyring/secret_store_hook.hpp"

namespace velmora::keyring {

namespace {

std::mutex& store_mutex() {
    static std::mutex mutex;
    return mutex;
}

SecretStore& built_in_store() {
    // Never destroyed: a key read on a worker may still run while the process exits.
    static SecretStore* const built_in = make_default_secret_store().release();
    return *built_in;
}

}  // namespace

std::unique_ptr<SecretStore>& testing_state::replacement() {
    static std::unique_ptr<SecretStore> store;
    return store;
}

std::mutex& testing_state::replacement_mutex() {
    return store_mutex();
}

SecretStore& secret_store() {
    SecretStore& built_in = built_in_store();
    // The lock covers only the choice, not calls on the chosen store, so whoever takes a
    // replacement out must keep it alive until running calls end.
    std::lock_guard lock(store_mutex());
    if (testing_state::replacement()) return *testing_state::replacement();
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

}  // namespace velmora::keyring
