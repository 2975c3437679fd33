// The Secret Service backend: one schema whose string attributes `service` and `account` name
// the entry, so `secret-tool lookup service <service> account <account>` finds what we store.

#include <glib.h>
#include <libsecret/secret.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/handle.hpp"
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
StoreFailure failure_of(const core::GErrorPtr& error) {
    StoreFailure failure{StoreError::failed, core::message_of(error)};
    if (error) {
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
    }
    return failure;
}

using SecretPtr = core::Handle<gchar*, &secret_password_free>;

// The lookup attributes; keys and values are borrowed, so `values` must outlive the table.
core::GHashTablePtr attributes_of(
    std::initializer_list<std::pair<const char*, const std::string*>> values) {
    core::GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [key, value] : values) {
        g_hash_table_insert(table.get(), const_cast<char*>(key), const_cast<char*>(value->c_str()));
    }
    return table;
}

core::GHashTablePtr attributes_of(const Entry& entry) {
    return attributes_of({{"service", &entry.service}, {"account", &entry.account}});
}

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
        const auto attributes = attributes_of(entry);
        core::GErrorPtr error;
        SecretPtr secret(
            secret_password_lookupv_sync(&velmora_schema, attributes.get(), nullptr, error.out()));
        if (error) return std::unexpected(failure_of(error));
        if (!secret) return std::unexpected(StoreFailure{StoreError::no_entry, ""});
        return std::string(secret.get());
    }

    StoreResult<void> set(const Entry& entry, std::string_view secret) override {
        if (secret.find('\0') != std::string_view::npos) {
            return std::unexpected(StoreFailure{StoreError::failed, "secret holds a NUL"});
        }
        const auto attributes = attributes_of(entry);
        const std::string value(secret);
        const std::string label = fmt::format("Velmora: {}", entry.account);
        core::GErrorPtr error;
        const gboolean stored = secret_password_storev_sync(
            &velmora_schema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.c_str(), nullptr, error.out());
        if (!stored || error) return std::unexpected(failure_of(error));
        return {};
    }

    StoreResult<void> remove(const Entry& entry) override {
        const auto attributes = attributes_of(entry);
        core::GErrorPtr error;
        const gboolean removed =
            secret_password_clearv_sync(&velmora_schema, attributes.get(), nullptr, error.out());
        if (error) return std::unexpected(failure_of(error));
        if (!removed) return std::unexpected(StoreFailure{StoreError::no_entry, ""});
        return {};
    }

    StoreResult<void> remove_all(std::string_view service) override {
        if (service.empty() || !is_plain_text(service)) {
            return std::unexpected(StoreFailure{StoreError::failed, "unrepresentable service"});
        }
        const std::string name(service);
        const auto attributes = attributes_of({{"service", &name}});
        core::GErrorPtr error;
        // Clears every unlocked item that carries this service attribute.
        secret_password_clearv_sync(&velmora_schema, attributes.get(), nullptr, error.out());
        if (error) return std::unexpected(failure_of(error));
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() {
    return std::make_unique<LibsecretStore>();
}

}  // namespace velmora::db::secrets
