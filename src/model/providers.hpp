#pragma once

// The providers the system knows, held once: where each one's requests go, how its key is found
// and what it offers. Every decision that depends on a provider id reads a row here; the page
// gets the same rows as a generated file (web/src/generated/providers.json).

#include <optional>
#include <span>
#include <string>
#include <string_view>


namespace velmora::model {

// Which id space a row lives in: the chat chain's `provider`, the speech chain's or the
// transcription chain's `providerId`.
enum class ProviderKind { chat, speech, transcription };

// How a chat turn talks to the provider.
enum class Protocol {
    // OpenAI's Responses API (or the Codex program with a ChatGPT sign-in) while the address is
    // OpenAI's own; chat completions at any other address the user typed.
    openai,
    // Anthropic's Messages API at the address.
    anthropic_messages,
    // Chat completions at the address.
    chat_completions,
    // No chat: a speech or transcription service, or the system's own voice.
    none,
};

// The hosted services a provider row stands for.
struct Offers {
    bool chat = false;
    bool embeddings = false;
    bool speech = false;
    bool transcription = false;
    bool images = false;
};

// How the key is found: the keyring entry named by `key_id`, shared by every entry of the row.
enum class KeyNeed { required, optional, none };

struct ProviderRow {
    std::string_view id;
    ProviderKind kind;
    std::string_view name;
    Protocol protocol;
    // Over HTTPS for a hosted service, the loopback address for a local server; empty when the
    // user must type one.
    std::string_view default_base_url;
    bool base_url_editable;
    // The credential-store id of the row's key ("" when it takes none).
    std::string_view key_id;
    KeyNeed key;
    // A ChatGPT sign-in can stand in for the key.
    bool sign_in;
    // A server on this machine by default.
    bool local;
    Offers offers;
    // What the page shows for the row.
    std::string_view default_model;
    std::string_view url_label;
    std::string_view api_key_placeholder;
};

// Every row, chat providers first in the order the page lists them, then speech, then
// transcription.
std::span<const ProviderRow> provider_table();

// The row of an id in one id space, compared byte for byte: " openai" names no row.
const ProviderRow* find_provider(ProviderKind kind, std::string_view id);
inline const ProviderRow* chat_provider(std::string_view id) {
    return find_provider(ProviderKind::chat, id);
}

// The chat route of an id: an id outside the table speaks chat completions.
Protocol chat_protocol(std::string_view id);
// Whether the chat provider needs a key (no sign-in read): an id outside the table needs none.
bool chat_key_required(std::string_view id);
// Whether the chat provider reads the ChatGPT sign-in.
bool chat_reads_sign_in(std::string_view id);
// Whether the chat provider can run without a key: a local or keyless server.
bool chat_runs_keyless(std::string_view id);

// The chat row that offers a hosted service (embeddings, images, …) under its own key: its key
// serves that service while its address is the service's own.
const ProviderRow& openai_chat_row();
// The speech rows' and the transcription row's ids in one place, for their special cases.
const ProviderRow& openai_speech_row();
const ProviderRow& elevenlabs_speech_row();
const ProviderRow& system_speech_row();
const ProviderRow& whisper_transcription_row();

std::string_view kind_name(ProviderKind kind);
std::string_view protocol_name(Protocol protocol);
std::string_view key_need_name(KeyNeed need);

}  // namespace velmora::model
