// The Secret Service backend: one schema whose string attributes `service` and `account` name
// the entry, so `secret-tool lookup service <service> account <account>` finds what we store.

#include <glib.h>
#include <libsecret/secret.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/handle.hpp"
#include "keyring/secret_store.hpp"

namespace velmora::keyring {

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
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            failure.kind = StoreError::cancelled;
        } else if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
            failure.kind = StoreError::locked;
        } else if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_TIMED_OUT) {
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

using ValuePtr = core::Handle<SecretValue*, &secret_value_unref>;

void free_items(GList* items) {
    g_list_free_full(items, g_object_unref);
}
using ItemListPtr = core::Handle<GList*, &free_items>;

// Quitting cancels it: a call waiting on an unlock prompt no one answers then ends at once, and
// so does every later one. Never freed, as calls may still hold it while the process exits.
GCancellable* quitting() {
    static GCancellable* const cancellable = g_cancellable_new();
    return cancellable;
}

// A prompt withdrawn at quit completes as dismissed: it still counts as the app closing.
StoreFailure unless_quitting(StoreFailure failure) {
    if (g_cancellable_is_cancelled(quitting())) failure.kind = StoreError::cancelled;
    return failure;
}

// Every call runs to its end on one main context of the store's own, pushed for the calling
// thread, so the answer never depends on a loop running elsewhere (the window's, or none at all).
// The context lives as long as the process: a reply that comes after its call answered (an item's
// proxy finishing its set-up) is dispatched by the next call instead of being dropped, and its
// memory with it, by a context of its own. The calls take turns on it.
struct CallContext {
    std::mutex turn;
    GMainContext* const context = g_main_context_new();
};

CallContext& call_context() {
    static CallContext* const shared = new CallContext();
    return *shared;
}

// Wakes a call waiting on the store's context when quitting starts, from whichever thread quits.
void wake_on_quit(GMainContext* context) {
    static const bool connected = [context] {
        g_cancellable_connect(
            quitting(), G_CALLBACK(+[](GCancellable*, gpointer data) {
                g_main_context_wakeup(static_cast<GMainContext*>(data));
            }),
            context, nullptr);
        return true;
    }();
    (void)connected;
}

// Where a call's callback leaves its result. A call given up at quit leaves the slot to the
// callback, which may still come (dispatched by a later call) or never: a prompt withdrawn at
// quit does not always answer.
struct Slot {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
};

// `start(callback, data)` begins the call; `finish(result)` reads its outcome. Nothing when
// quitting began before the call ended: the call is not waited for.
template <class Start, class Finish>
auto await_call(Start&& start, Finish&& finish) -> std::optional<decltype(finish(nullptr))> {
    CallContext& shared = call_context();
    const std::lock_guard turn(shared.turn);
    GMainContext* context = shared.context;
    wake_on_quit(context);
    g_main_context_push_thread_default(context);
    auto* slot = new Slot();
    start(
        +[](GObject*, GAsyncResult* done, gpointer data) {
            auto* waiting = static_cast<Slot*>(data);
            if (waiting->abandoned) {
                delete waiting;
                return;
            }
            waiting->result = G_ASYNC_RESULT(g_object_ref(done));
        },
        static_cast<gpointer>(slot));
    while (slot->result == nullptr && !g_cancellable_is_cancelled(quitting())) {
        g_main_context_iteration(context, TRUE);
    }
    std::optional<decltype(finish(nullptr))> outcome;
    if (slot->result != nullptr) {
        outcome = finish(slot->result);
        g_object_unref(slot->result);
        delete slot;
    } else {
        slot->abandoned = true;
    }
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
    return outcome;
}

const StoreFailure closing{StoreError::cancelled, "the app is closing"};

StoreResult<core::GObjectPtr<SecretService>> connect_service() {
    core::GErrorPtr error;
    auto connected = await_call(
        [](GAsyncReadyCallback done, gpointer data) {
            secret_service_get(SECRET_SERVICE_OPEN_SESSION, quitting(), done, data);
        },
        [&](GAsyncResult* result) { return secret_service_get_finish(result, error.out()); });
    if (!connected) return std::unexpected(closing);
    core::GObjectPtr<SecretService> service(*connected);
    if (error || !service) return std::unexpected(failure_of(error));
    return service;
}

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

// Nothing when quitting began first.
std::optional<gboolean> clear(const core::GHashTablePtr& attributes, core::GErrorPtr& error) {
    return await_call(
        [&](GAsyncReadyCallback done, gpointer data) {
            secret_password_clearv(&velmora_schema, attributes.get(), quitting(), done, data);
        },
        [&](GAsyncResult* result) { return secret_password_clear_finish(result, error.out()); });
}

// A clear whose unlock prompt was dismissed removes nothing and says nothing: whether an item
// it matched is still there, locked, tells a dismissed prompt from an entry that never was.
StoreResult<bool> locked_item_left(const core::GHashTablePtr& attributes) {
    auto service = connect_service();
    if (!service) return std::unexpected(std::move(service.error()));
    core::GErrorPtr error;
    auto found = await_call(
        [&](GAsyncReadyCallback done, gpointer data) {
            secret_service_search(service->get(), &velmora_schema, attributes.get(),
                                  SECRET_SEARCH_ALL, quitting(), done, data);
        },
        [&](GAsyncResult* result) {
            return secret_service_search_finish(service->get(), result, error.out());
        });
    if (!found) return std::unexpected(closing);
    ItemListPtr items(*found);
    if (error) return std::unexpected(failure_of(error));
    for (GList* item = items.get(); item != nullptr; item = item->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) return true;
    }
    return false;
}

const StoreFailure dismissed{StoreError::locked, "the unlock prompt was dismissed"};

class LibsecretStore final : public SecretStore {
  public:
    void cancel_pending() override { g_cancellable_cancel(quitting()); }

    // The service and its session (a key exchange) are made once per process.
    void connect_ahead() override { (void)connect_service(); }

    StoreResult<Entry> open(std::string_view service, std::string_view account) override {
        // Attribute values are C strings in UTF-8: a NUL would silently name another entry.
        if (service.empty() || account.empty() || !is_plain_text(service) ||
            !is_plain_text(account)) {
            return std::unexpected(StoreFailure{StoreError::failed, "unrepresentable entry name"});
        }
        return Entry{std::string(service), std::string(account)};
    }

    StoreResult<std::string> get(const Entry& entry) override {
        auto service = connect_service();
        if (!service) return std::unexpected(std::move(service.error()));
        const auto attributes = attributes_of(entry);
        core::GErrorPtr error;
        // Unlocking may show the keyring's prompt; an item still locked after it was dismissed.
        auto found = await_call(
            [&](GAsyncReadyCallback done, gpointer data) {
                secret_service_search(service->get(), &velmora_schema, attributes.get(),
                                      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK |
                                                                     SECRET_SEARCH_LOAD_SECRETS),
                                      quitting(), done, data);
            },
            [&](GAsyncResult* result) {
                return secret_service_search_finish(service->get(), result, error.out());
            });
        if (!found) return std::unexpected(closing);
        ItemListPtr items(*found);
        if (error) return std::unexpected(failure_of(error));
        if (!items) return std::unexpected(StoreFailure{StoreError::no_entry, ""});
        auto* item = static_cast<SecretItem*>(items.get()->data);
        if (secret_item_get_locked(item)) return std::unexpected(unless_quitting(dismissed));
        ValuePtr value(secret_item_get_secret(item));
        const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
        if (text == nullptr) return std::unexpected(StoreFailure{StoreError::no_entry, ""});
        return std::string(text);
    }

    StoreResult<void> set(const Entry& entry, std::string_view secret) override {
        if (secret.find('\0') != std::string_view::npos) {
            return std::unexpected(StoreFailure{StoreError::failed, "secret holds a NUL"});
        }
        const auto attributes = attributes_of(entry);
        const std::string value(secret);
        const std::string label = fmt::format("Velmora: {}", entry.account);
        core::GErrorPtr error;
        const auto stored = await_call(
            [&](GAsyncReadyCallback done, gpointer data) {
                secret_password_storev(&velmora_schema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.c_str(), quitting(), done, data);
            },
            [&](GAsyncResult* result) {
                return secret_password_store_finish(result, error.out());
            });
        if (!stored) return std::unexpected(closing);
        if (!*stored || error) return std::unexpected(unless_quitting(failure_of(error)));
        return {};
    }

    StoreResult<void> remove(const Entry& entry) override {
        const auto attributes = attributes_of(entry);
        core::GErrorPtr error;
        const auto removed = clear(attributes, error);
        if (!removed) return std::unexpected(closing);
        if (error) return std::unexpected(failure_of(error));
        if (!*removed) {
            if (auto left = locked_item_left(attributes); left && *left) {
                return std::unexpected(unless_quitting(dismissed));
            }
            return std::unexpected(unless_quitting({StoreError::no_entry, ""}));
        }
        return {};
    }

    StoreResult<void> remove_all(std::string_view service) override {
        if (service.empty() || !is_plain_text(service)) {
            return std::unexpected(StoreFailure{StoreError::failed, "unrepresentable service"});
        }
        const std::string name(service);
        const auto attributes = attributes_of({{"service", &name}});
        core::GErrorPtr error;
        // Clears every item that carries this service attribute, unlocking them first.
        if (!clear(attributes, error)) return std::unexpected(closing);
        if (error) return std::unexpected(failure_of(error));
        if (auto left = locked_item_left(attributes); left && *left) {
            return std::unexpected(unless_quitting(dismissed));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() {
    return std::make_unique<LibsecretStore>();
}

std::unique_ptr<SecretStore> make_default_secret_store() {
    return make_libsecret_store();
}

}  // namespace velmora::keyring
