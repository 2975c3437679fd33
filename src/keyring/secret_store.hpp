#pragma once

// The credential store behind every key and named secret. The shipped binary always uses the
// Secret Service (libsecret); tests swap in their own store through the hook in
// secret_store_hook.hpp, which nothing in the binary's settings, environment or arguments reaches,
// and the fuzz harnesses are linked without the Secret Service store at all.

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/thread_contract.hpp"

namespace velmora::keyring {

enum class StoreError {
    no_entry,     // the entry does not exist: reads as empty, deletes succeed
    unavailable,  // the service cannot be reached at all (no session bus, no keyring daemon)
    failed,       // the service answered with a failure (refused, broken)
    locked,       // the keyring stayed locked: its unlock prompt was dismissed
    cancelled,    // the call was withdrawn because the app is closing
};

struct StoreFailure {
    StoreError kind;
    std::string cause;  // the store's own text, kept for diagnostics; never shown to the page
};

template <class T>
using StoreResult = std::expected<T, StoreFailure>;

// One (service, account) pair that the store accepted as an entry name.
struct Entry {
    std::string service;
    std::string account;
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // Creates a handle for the entry; a store may refuse names it cannot represent.
    virtual StoreResult<Entry> open(std::string_view service, std::string_view account) = 0;
    virtual StoreResult<std::string> get(const Entry& entry) = 0;
    // Creates the entry when it does not exist.
    virtual StoreResult<void> set(const Entry& entry, std::string_view secret) = 0;
    virtual StoreResult<void> remove(const Entry& entry) = 0;
    // Removes every entry of the service; none there is success.
    virtual StoreResult<void> remove_all(std::string_view service) = 0;
    // Ends every call waiting on the store (an unlock prompt no one answers) and every later one
    // with `cancelled`. For a process about to end.
    VELMORA_ANY_THREAD virtual void cancel_pending() {}
    // Opens the connection the first call would open, so that call does not wait for it. Reads
    // nothing, so it never prompts; a failure is left for the calls to meet and report.
    virtual void connect_ahead() {}
};

// The process's store.
SecretStore& secret_store();

// Set while an unlock prompt of the process's store stands dismissed (secrets.hpp reads and
// clears it); a store put in its place starts without one.
std::atomic<bool>& prompt_dismissed();

// cancel_pending() on the process's store.
void cancel_secret_calls();

// connect_ahead() on the process's store.
void connect_secret_store_ahead();

std::unique_ptr<SecretStore> make_libsecret_store();

// The store the process starts with, defined by what is linked: the Secret Service in the
// program and the tests (libsecret_store.cpp), a store in memory in the fuzz harnesses.
std::unique_ptr<SecretStore> make_default_secret_store();

}  // namespace velmora::keyring
