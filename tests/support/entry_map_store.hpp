/*
 * Stands in for the credential store with a plain map that the test owns, so a test can seed
 * entries and look at what was written. Opening an entry only builds its key; reads, writes and
 * removals go to the map each time, so a change made through the pointer shows at once. The scoped
 * installer puts such a store behind the testing hook and hands the hook null when it ends.
 */
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "db/secrets/secret_store.hpp"
#include "db/secrets/secret_store_hook.hpp"

namespace velmora::testing {

// Entries by (service, account), shared with the test through a pointer.
class EntryMapStore : public db::secrets::SecretStore {
  public:
    using Entries = std::map<std::pair<std::string, std::string>, std::string>;
    // The map is borrowed, so it must outlive this store.
    explicit EntryMapStore(Entries* entries) : m_entries(entries) {}
    db::secrets::StoreResult<db::secrets::Entry> open(std::string_view service,
                                                      std::string_view account) override {
        return db::secrets::Entry{std::string(service), std::string(account)};
    }
    db::secrets::StoreResult<std::string> get(const db::secrets::Entry& e) override {
        auto found = m_entries->find({e.service, e.account});
        if (found == m_entries->end()) {
            // A missing entry is reported as the no_entry failure, which keeps it distinct from a
            // stored empty secret.
            return std::unexpected(
                db::secrets::StoreFailure{db::secrets::StoreError::no_entry, ""});
        }
        return found->second;
    }
    db::secrets::StoreResult<void> set(const db::secrets::Entry& e,
                                       std::string_view secret) override {
        (*m_entries)[{e.service, e.account}] = std::string(secret);
        return {};
    }
    db::secrets::StoreResult<void> remove(const db::secrets::Entry& e) override {
        // The erase count is 0 when the key was absent, so removing the same entry twice succeeds
        // once and then fails with no_entry.
        if (m_entries->erase({e.service, e.account}) == 0) {
            return std::unexpected(
                db::secrets::StoreFailure{db::secrets::StoreError::no_entry, ""});
        }
        return {};
    }

  private:
    Entries* m_entries;
};

// Installs an EntryMapStore over `entries` for the scope.
struct ScopedEntryMapStore {
    explicit ScopedEntryMapStore(EntryMapStore::Entries* entries) {
        db::secrets::testing_hook::replace_secret_store(std::make_unique<EntryMapStore>(entries));
    }
    ~ScopedEntryMapStore() { db::secrets::testing_hook::replace_secret_store(nullptr); }
};

}  // namespace velmora::testing
