#pragma once

// The harnesses' credential store: entries in memory, never the user's keyring.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "db/secrets/secret_store.hpp"

namespace velmora::fuzz {

class MemoryStore final : public db::secrets::SecretStore {
  public:
    void clear() { m_entries.clear(); }

    db::secrets::StoreResult<db::secrets::Entry> open(std::string_view service,
                                                      std::string_view account) override {
        return db::secrets::Entry{std::string(service), std::string(account)};
    }
    db::secrets::StoreResult<std::string> get(const db::secrets::Entry& entry) override {
        auto it = m_entries.find({entry.service, entry.account});
        if (it == m_entries.end()) {
            return std::unexpected(
                db::secrets::StoreFailure{db::secrets::StoreError::no_entry, {}});
        }
        return it->second;
    }
    db::secrets::StoreResult<void> set(const db::secrets::Entry& entry,
                                       std::string_view secret) override {
        m_entries[{entry.service, entry.account}] = std::string(secret);
        return {};
    }
    db::secrets::StoreResult<void> remove(const db::secrets::Entry& entry) override {
        m_entries.erase({entry.service, entry.account});
        return {};
    }
    db::secrets::StoreResult<void> remove_all(std::string_view service) override {
        std::erase_if(m_entries, [&](const auto& e) { return e.first.first == service; });
        return {};
    }

  private:
    std::map<std::pair<std::string, std::string>, std::string> m_entries;
};

}  // namespace velmora::fuzz
