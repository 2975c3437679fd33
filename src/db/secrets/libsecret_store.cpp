// The Secret Service backend: one schema whose string attributes `service` and `account` name
// the entry, so `secret-tool lookup service <service> account <account>` finds what we store.

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "db/secrets/secret_store.hpp"

namespace velmora::db::secrets {

namespace {

// Items stored without our schema name (by secret-tool, for one) still match on the attributes.
const SecretSchema velmora_schema = {
    "ai.quentrel.velmora.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool is_plain_text(std::string_view text) {
    return text.find('\0') == std::string_view::npos &&
           g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// A session without a reachable bus fails in GIO before any reply; a bus without a keyring
// daemon answers that the service name is unknown or could not be started. Anything else came
// from a running service (a locked or missing collection, a refused prompt).
StoreFailure failure_of(GError* error) {
    StoreFailure failure{StoreError::failed, error != nullptr ? error->message : "unknown error"};
    if (error != nullptr) {
        if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_TIMED_OUT) {
            // A daemon that is there but does not answer is failing, not absent.
            failure.kind = StoreError::unavailable;
        } else if (error->domain == G_DBUS_ERROR) {
            switch (error->code) {
                case G_DBUS_ERROR_SERVICE_UNKNOWN:
                case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
                case G_DBUS_ERROR_NO_SERVER:
                case G_DBUS_ERROR_DISCONNECTED:
                case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
                case G_DBUS_ERROR_SPAWN_FORK_FAILED:
                case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
                case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
                case G_DBUS_ERROR_SPAWN_FAILED:
                case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                    failure.kind = StoreError::unavailable;
                    break;
                default:
                    break;
            }
        }
        g_error_free(error);
    }
    return failure;
}

struct Attributes {
    GHashTable* table;
    explicit Attributes(const Entry& entry) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"),
                            const_cast<char*>(entry.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"),
                            const_cast<char*>(entry.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

class LibsecretStore final : public SecretStore {
  public:
    StoreResult<Entry> open(std::string_view service, std::string_view account) override {
        // Attribute values are C strings in UTF-8: a NUL would silently name another entry.
        if (service.empty() || account.empty() || !is_plain_text(service) ||
            !is_plain_text(account)) {
            return std::unexpected(StoreFailure{StoreError::failed, "unrepresentable entry name"});
        }
        return Entry{std::string(service), std::string(account)};
    }

    StoreResult<std::string> get(const Entry& entry) override {
        Attributes attributes(entry);
        GError* error = nullptr;
        gchar* secret =
            secret_password_lookupv_sync(&velmora_schema, attributes.table, nullptr, &error);
        if (error != nullptr) {
            if (secret != nullptr) secret_password_free(secret);
            return std::unexpected(failure_of(error));
        }
        if (secret == nullptr) return std::unexpected(StoreFailure{StoreError::no_entry, ""});
        std::string value(secret);
        secret_password_free(secret);
        return value;
    }

    StoreResult<void> set(const Entry& entry, std::string_view secret) override {
        if (secret.find('\0') != std::string_view::npos) {
            return std::unexpected(StoreFailure{StoreError::failed, "secret holds a NUL"});
        }
        Attributes attributes(entry);
        const std::string value(secret);
        const std::string label = fmt::format("Velmora: {}", entry.account);
        GError* error = nullptr;
        const gboolean stored = secret_password_storev_sync(
            &velmora_schema, attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.c_str(), nullptr, &error);
        if (!stored || error != nullptr) return std::unexpected(failure_of(error));
        return {};
    }

    StoreResult<void> remove(const Entry& entry) override {
        Attributes attributes(entry);
        GError* error = nullptr;
        const gboolean removed =
            secret_password_clearv_sync(&velmora_schema, attributes.table, nullptr, &error);
        if (error != nullptr) return std::unexpected(failure_of(error));
        if (!removed) return std::unexpected(StoreFailure{StoreError::no_entry, ""});
        return {};
    }

    StoreResult<void> remove_all(std::string_view service) override {
        if (service.empty() || !is_plain_text(service)) {
            return std::unexpected(StoreFailure{StoreError::failed, "unrepresentable service"});
        }
        const std::string name(service);
        GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(name.c_str()));
        GError* error = nullptr;
        // Clears every unlocked item that carries this service attribute.
        secret_password_clearv_sync(&velmora_schema, table, nullptr, &error);
        g_hash_table_unref(table);
        if (error != nullptr) return std::unexpected(failure_of(error));
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() {
    return std::make_unique<LibsecretStore>();
}

}  // namespace velmora::db::secrets
