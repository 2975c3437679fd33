/*
 * Keeps secrets in a map inside the store object, keyed by service and account, so they last only
 * as long as that object. Opening an entry just builds the key that reading, writing and removal
 * look up; until a secret is set under it, reading reports no_entry.
 */
#pragma once

// The harnesses' credential store: entries in memory, never the user's keyring.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "keyring/secret_store.hpp"

namespace velmora::fuzz {

class MemoryStore final : public keyring::SecretStore {
  public:
    void clear() { m_entries.clear(); }

    keyring::StoreResult<keyring::Entry> open(std::string_view service,
                                              std::string_view account) override {
        return keyring::Entry{std::string(service), std::string(account)};
    }
    keyring::StoreResult<std::string> get(const keyring::Entry& entry) override {
        auto it = m_entries.find({entry.service, entry.account});
        if (it == m_entries.end()) {
            return std::unexpected(keyring::StoreFailure{keyring::StoreError::no_entry, {}});
        }
        return it->second;
    }
    keyring::StoreResult<void> set(const keyring::Entry& entry, std::string_view secret) override {
        // Inserts or overwrites, so a second set replaces the first secret.
        m_entries[{entry.service, entry.account}] = std::string(secret);
        return {};
    }
    keyring::StoreResult<void> remove(const keyring::Entry& entry) override {
        // Erasing an absent key does nothing, so removing twice still succeeds.
        m_entries.erase({entry.service, entry.account});
        return {};
    }
    keyring::StoreResult<void> remove_all(std::string_view service) override {
        // Compares the service alone: with (a, x), (a, y) and (b, x) stored, removing a leaves (b,
        // x).
        std::erase_if(m_entries, [&](const auto& e) { return e.first.first == service; });
        return {};
    }

  private:
    std::map<std::pair<std::string, std::string>, std::string> m_entries;
};

}  // namespace velmora::fuzz
