#pragma once

// The credential store behind every key and named secret. The shipped binary always uses the
// Secret Service (libsecret); tests swap in their own store through the hook in
// secret_store_hook.hpp, which nothing in the binary's settings, environment or arguments reaches.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::db::secrets {

enum class StoreError {
    no_entry,     // the entry does not exist: reads as empty, deletes succeed
    unavailable,  // the service cannot be reached at all (no session bus, no keyring daemon)
    failed,       // the service answered with a failure (locked, refused, broken)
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
};

// The process's store.
SecretStore& secret_store();

std::unique_ptr<SecretStore> make_libsecret_store();

}  // namespace velmora::db::secrets
