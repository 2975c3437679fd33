/*
 * Replaces the credential store with a map in memory for the length of a test, and does the same
 * kind of swap for environment variables. The scoped fixture creates a state, hands it to a new
 * store and installs that store through the keyring hook. Since test and store share the state, a
 * test can seed entries, switch on failures and inspect the traffic while the code under test uses
 * the ordinary store interface. The destructors put back what was there before.
 */
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyring/secret_store.hpp"
#include "keyring/secret_store_hook.hpp"

namespace velmora::testing {

// A credential store in memory, with switches that make each operation fail the way a real
// service can.
class MemorySecretStore final : public keyring::SecretStore {
  public:
    using Key = std::pair<std::string, std::string>;  // service, account
    using StoreError = keyring::StoreError;

    struct State {
        std::map<Key, std::string> entries;
        bool refuse_open = false;
        // While one of these is set, its operation fails with that error and leaves the entries
        // alone; remove_error covers remove_all as well.
        std::optional<StoreError> get_error, set_error, remove_error;
        // Counts set, remove and remove_all calls that got past their error switch, including a
        // remove that finds no entry.
        int writes = 0;
        std::vector<std::string> reads;  // the account of every get, in order
    };

    explicit MemorySecretStore(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    keyring::StoreResult<keyring::Entry> open(std::string_view service,
                                              std::string_view account) override {
        std::lock_guard lock(m_mutex);
        // Opening does not look for the entry; a missing one shows up only in get or remove, as
        // no_entry.
        if (m_state->refuse_open) return failure(StoreError::failed);
        return keyring::Entry{std::string(service), std::string(account)};
    }
    keyring::StoreResult<std::string> get(const keyring::Entry& entry) override {
        std::lock_guard lock(m_mutex);
        // Recorded before the error switch is looked at, so failed reads are listed too.
        m_state->reads.push_back(entry.account);
        if (m_state->get_error) return failure(*m_state->get_error);
        auto it = m_state->entries.find({entry.service, entry.account});
        if (it == m_state->entries.end()) return failure(StoreError::no_entry);
        return it->second;
    }
    keyring::StoreResult<void> set(const keyring::Entry& entry, std::string_view secret) override {
        std::lock_guard lock(m_mutex);
        if (m_state->set_error) return failure(*m_state->set_error);
        ++m_state->writes;
        m_state->entries[{entry.service, entry.account}] = std::string(secret);
        return {};
    }
    keyring::StoreResult<void> remove(const keyring::Entry& entry) override {
        std::lock_guard lock(m_mutex);
        if (m_state->remove_error) return failure(*m_state->remove_error);
        ++m_state->writes;
        if (m_state->entries.erase({entry.service, entry.account}) == 0) {
            return failure(StoreError::no_entry);
        }
        return {};
    }

    keyring::StoreResult<void> remove_all(std::string_view service) override {
        std::lock_guard lock(m_mutex);
        if (m_state->remove_error) return failure(*m_state->remove_error);
        // One call counts as one write however many entries it removes, and removing none is still
        // a success.
        ++m_state->writes;
        std::erase_if(m_state->entries,
                      [&](const auto& item) { return item.first.first == service; });
        return {};
    }

  private:
    static std::unexpected<keyring::StoreFailure> failure(StoreError kind) {
        return std::unexpected(keyring::StoreFailure{kind, "memory store"});
    }
    // Only the store's own methods take this lock. A test that reaches into the state directly
    // should do so when no store call is running.
    std::mutex m_mutex;
    std::shared_ptr<State> m_state;
};

// Installs a fresh memory store for the scope of a test and puts the previous store back.
class ScopedMemorySecretStore {
  public:
    ScopedMemorySecretStore() : state(std::make_shared<MemorySecretStore::State>()) {
        m_previous =
            keyring::testing_hook::replace_secret_store(std::make_unique<MemorySecretStore>(state));
    }
    ~ScopedMemorySecretStore() {
        // The memory store that this takes out is discarded, but the state lives on while anyone
        // holds a pointer to it.
        keyring::testing_hook::replace_secret_store(std::move(m_previous));
    }
    ScopedMemorySecretStore(const ScopedMemorySecretStore&) = delete;
    ScopedMemorySecretStore& operator=(const ScopedMemorySecretStore&) = delete;

    // The provider entry of a key id, as stored ("" for none).
    std::string provider_key(const std::string& account) const {
        auto it = state->entries.find({"com.quentrel.velmora", account});
        return it == state->entries.end() ? std::string() : it->second;
    }
    bool has(const std::string& service, const std::string& account) const {
        return state->entries.contains({service, account});
    }

    std::shared_ptr<MemorySecretStore::State> state;

  private:
    std::unique_ptr<keyring::SecretStore> m_previous;
};

// Sets or clears an environment variable for the scope of a test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The text is copied because setenv may invalidate the pointer getenv returned. An m_old
        // without a value means the variable was unset, which differs from set but empty.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace velmora::testing
