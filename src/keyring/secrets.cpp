/*
 * Loads, saves and deletes API keys and named secrets in the process's credential store, and
 * decides whether a chat key counts as OpenAI's. A call first opens an entry, then hands it to a
 * shared helper that performs the operation and turns the store's error kinds into a value, a
 * warning or a fixed message. A missing entry or an unreachable store is tolerated when reading
 * and deleting, but a write that did not happen is reported as a failure. One atomic flag, shared
 * with the code that swaps stores, remembers a dismissed unlock prompt so that status reads and
 * the full wipe stop asking.
 */
#include "keyring/secrets.hpp"

#include <atomic>
#include <cstdio>
#include <functional>

#include "core/text.hpp"
#include "host/hosted.hpp"
#include "model/providers.hpp"

namespace velmora::keyring {

namespace {

constexpr std::string_view open_failed = "failed to open secure storage entry";

// The helpers take the text to fail with as an argument, so keys and named secrets share one code
// path and differ only in wording.
struct Messages {
    std::string_view load;
    std::string_view save;
    std::string_view clear;
};

constexpr Messages key_messages{
    "failed to load API key from secure storage",
    "failed to save API key to secure storage",
    "failed to clear API key from secure storage",
};
constexpr Messages secret_messages{
    "failed to load secret from secure storage",
    "failed to save secret to secure storage",
    "failed to clear secret from secure storage",
};

// Names the entry and the store's reason, never a value.
void warn_unreachable(const Entry& entry, const StoreFailure& failure, std::string_view outcome) {
    // A string_view need not end in a null character, which %s relies on, so the outcome is copied
    // into a string first.
    std::fprintf(stderr, "WARNING: secure storage is unavailable (%s); %s %s\n",
                 failure.cause.c_str(), entry.account.c_str(), std::string(outcome).c_str());
    std::fflush(stderr);
}

// A prompt dismissed or withdrawn at quit says so; any other failure keeps its fixed text.
Result<void> unfinished(const StoreFailure& failure, std::string_view message) {
    switch (failure.kind) {
        case StoreError::locked:
            return fail(std::string(locked_message));
        case StoreError::cancelled:
            return fail(std::string(closing_message));
        default:
            return fail(std::string(message));
    }
}

// Set by a dismissed unlock prompt, cleared by the next key read or written. Meanwhile the
// reads that only show whether keys are stored leave the keyring alone: no prompt after prompt.
std::atomic<bool>& keyring_dismissed = prompt_dismissed();

// The flag is set on each call, but exchange() returns true to all callers after the first, so the
// warning appears once per process even when several threads meet the locked keyring together.
void note_dismissed() {
    keyring_dismissed = true;
    static std::atomic<bool> said = false;
    if (said.exchange(true)) return;
    std::fputs("WARNING: secure storage is locked (its unlock prompt was dismissed); keys read "
               "as not stored until it is unlocked\n",
               stderr);
    std::fflush(stderr);
}

// The store's own reason is dropped here: whatever made it refuse the name, the caller gets the
// same fixed text.
Result<Entry> open_entry(std::string_view service, std::string_view account) {
    auto entry = secret_store().open(service, account);
    if (!entry) return fail(std::string(open_failed));
    return std::move(*entry);
}

// Shared by both ways of loading a key. A value that was really read proves the keyring is open
// and clears the flag; a missing entry and an unreachable store both answer an empty string and
// leave the flag alone.
Result<std::string> read_outcome(const Entry& entry, StoreResult<std::string> value,
                                 std::string_view message) {
    if (value) {
        keyring_dismissed = false;
        return std::move(*value);
    }
    if (value.error().kind == StoreError::locked) note_dismissed();
    switch (value.error().kind) {
        case StoreError::no_entry:
            return std::string();
        case StoreError::unavailable:
            warn_unreachable(entry, value.error(), "reads as not stored");
            return std::string();
        case StoreError::failed:
        case StoreError::locked:
        case StoreError::cancelled:
            break;
    }
    // unfinished() answers a failure in each of its branches, so taking its error() is valid; this
    // only moves that error into a result of another value type.
    return fail(unfinished(value.error(), message).error());
}

Result<std::string> read_entry(const Entry& entry, std::string_view message) {
    return read_outcome(entry, secret_store().get(entry), message);
}

// Success means the caller need not act, not that something was removed: a missing entry and an
// unreachable store also succeed, the latter with a warning. A dismissed prompt sets the flag
// before failing, and the full wipe relies on that to stop.
Result<void> delete_entry(const Entry& entry, std::string_view message) {
    auto removed = secret_store().remove(entry);
    if (removed) return {};
    if (removed.error().kind == StoreError::locked) note_dismissed();
    switch (removed.error().kind) {
        case StoreError::no_entry:
            return {};
        case StoreError::unavailable:
            warn_unreachable(entry, removed.error(), "was not deleted");
            return {};
        case StoreError::failed:
        case StoreError::locked:
        case StoreError::cancelled:
            break;
    }
    return unfinished(removed.error(), message);
}

Result<void> write_entry(const Entry& entry, std::string_view value, std::string_view message) {
    auto stored = secret_store().set(entry, value);
    // Unlike a read or a delete, an unreachable store is an error here, since the caller would
    // otherwise believe the value was kept.
    if (!stored) return unfinished(stored.error(), message);
    keyring_dismissed = false;
    return {};
}

}  // namespace

// Each key operation builds its entry name here, so " OpenAI " and "openai" both reach
// "provider:openai". Changing the form would leave keys that are already stored under names no
// longer looked up.
std::string provider_entry_name(std::string_view key_id) {
    return "provider:" + text::unicode_lower(text::trim(key_id));
}

Result<Entry> open_provider_entry(std::string_view key_id) {
    return open_entry(key_service, provider_entry_name(key_id));
}

Result<std::string> load_api_key(std::string_view key_id) {
    auto entry = open_provider_entry(key_id);
    if (!entry) return fail(entry.error());
    return read_entry(*entry, key_messages.load);
}

// Three answers are possible: nullopt when the keyring is locked, an empty string when no key is
// stored or the store is unreachable, and otherwise the key.
Result<std::optional<std::string>> load_api_key_unless_locked(std::string_view key_id) {
    auto entry = open_provider_entry(key_id);
    if (!entry) return fail(entry.error());
    // Checked after the entry is opened, so a refused name still fails, but before get(), the call
    // that could bring the prompt up again.
    if (keyring_dismissed) return std::optional<std::string>();
    auto value = secret_store().get(*entry);
    // Caught before read_outcome(), which would turn a locked keyring into a failure.
    if (!value && value.error().kind == StoreError::locked) {
        note_dismissed();
        return std::optional<std::string>();
    }
    auto key = read_outcome(*entry, std::move(value), key_messages.load);
    if (!key) return fail(key.error());
    return std::optional<std::string>(std::move(*key));
}

Result<void> save_api_key(std::string_view key_id, std::string_view key) {
    const std::string_view trimmed = text::trim(key);
    // Blank input becomes a delete, which succeeds even when the store is unreachable, so settings
    // without a key can still be saved there.
    if (trimmed.empty()) return clear_api_key(key_id);
    auto entry = open_provider_entry(key_id);
    if (!entry) return fail(entry.error());
    return write_entry(*entry, trimmed, key_messages.save);
}

Result<void> clear_api_key(std::string_view key_id) {
    auto entry = open_provider_entry(key_id);
    if (!entry) return fail(entry.error());
    return delete_entry(*entry, key_messages.clear);
}

Result<std::string> load_secret(std::string_view name) {
    // The name is used exactly as given, without the trimming and lower-casing that key ids get,
    // so callers must spell it the same way each time.
    auto entry = open_entry(key_service, name);
    if (!entry) return fail(entry.error());
    return read_entry(*entry, secret_messages.load);
}

Result<void> save_secret(std::string_view name, std::string_view value) {
    // The handle comes first, so a refused name fails even for an empty value.
    auto entry = open_entry(key_service, name);
    if (!entry) return fail(entry.error());
    const std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) return clear_secret(name);
    return write_entry(*entry, trimmed, secret_messages.save);
}

Result<void> clear_secret(std::string_view name) {
    auto entry = open_entry(key_service, name);
    if (!entry) return fail(entry.error());
    return delete_entry(*entry, secret_messages.clear);
}

Result<void> clear_oauth_secret(std::string_view name) {
    auto entry = open_entry(oauth_service, name);
    if (!entry) return fail(entry.error());
    return delete_entry(*entry, "failed to clear OAuth token from secure storage");
}

bool clear_all_secrets() {
    // Asked once: after a dismissed prompt the other entries are not asked for one by one.
    keyring_dismissed = false;
    // The known entries go one by one with their results ignored, so one failure does not stop the
    // rest. Only the dismissed flag, which delete_entry() sets, ends the sequence early.
    const std::function<void()> steps[] = {
        [] {
            for (const auto& row : model::provider_table()) {
                // The whole provider loop is a single step, so it must check the flag itself; the
                // check between steps would come too late to prevent a prompt for each provider.
                if (row.kind == model::ProviderKind::chat && !keyring_dismissed) {
                    (void)clear_api_key(row.key_id);
                }
            }
        },
        [] {
            if (auto entry = open_entry(key_service, "oauth:openai:access_token")) {
                (void)delete_entry(*entry, "");
            }
        },
        [] { (void)clear_oauth_secret("openai_auth_mode"); },
        [] { (void)clear_oauth_secret("openai_oauth_token"); },
        [] {
            if (auto entry = open_entry(oauth_service, "whisper_api_key")) {
                (void)delete_entry(*entry, "");
            }
        },
        [] { (void)clear_secret("platform:session"); },
    };
    for (const auto& step : steps) {
        if (!keyring_dismissed) step();
    }
    // Keys saved under other ids (speech, image providers) go too: nothing of ours is left.
    bool removed_all = !keyring_dismissed;
    // Only a dismissed prompt makes the answer false. Another failure prints a warning and the
    // loop goes on to the second service.
    for (std::string_view service : {key_service, oauth_service}) {
        if (keyring_dismissed) break;
        auto removed = secret_store().remove_all(service);
        if (!removed && removed.error().kind == StoreError::locked) {
            note_dismissed();
            removed_all = false;
        } else if (!removed && removed.error().kind != StoreError::no_entry) {
            std::fprintf(stderr, "WARNING: could not clear every entry of %s (%s)\n",
                         std::string(service).c_str(), removed.error().cause.c_str());
        }
    }
    return removed_all;
}

bool chat_key_is_openai(const model::SettingsPayload& settings) {
    const model::ProviderRow* row = model::chat_provider(text::trim(settings.provider));
    const auto base = text::trim(settings.base_url);
    // With no address typed, the provider's row must exist, offer embeddings and have a default
    // address that is OpenAI's own. With one typed, the address decides, so even a provider
    // without a row qualifies if it points at OpenAI.
    if (base.empty()) {
        return row != nullptr && row->offers.embeddings &&
               host::hosted::is_own_address(host::hosted::Service::openai_api,
                                            row->default_base_url);
    }
    // Anthropic's key never is, whatever address it is sent to.
    if (row != nullptr && row->protocol == model::Protocol::anthropic_messages) return false;
    return host::hosted::is_own_address(host::hosted::Service::openai_api, base);
}

std::string openai_chat_key(const model::SettingsPayload& settings) {
    return chat_key_is_openai(settings) ? std::string(text::trim(settings.api_key))
                                        : std::string();
}

}  // namespace velmora::keyring
