/*
 * Keeps the provider table as constant data and answers questions about it. The chat_ functions
 * look a row up by id through chat_provider and read one of its members, each with its own answer
 * for an unknown id. The named row functions instead go straight to a fixed index, so the order of
 * the table is part of the code: inserting, removing or moving a row means checking those indexes.
 * The last three functions turn the enums into text.
 */
#include "model/providers.hpp"

#include <algorithm>
#include <array>

namespace velmora::model {
namespace {

// The members not named here keep their default of false, so this offers chat and nothing else.
constexpr Offers chat_only{.chat = true};

// The chat rows first, in the order the page offers them.
constexpr std::array rows{
    ProviderRow{"openai", ProviderKind::chat, "OpenAI Compatible", Protocol::openai,
                "https://api.openai.com/v1", true, "openai", KeyNeed::required, true, false,
                Offers{.chat = true, .embeddings = true, .speech = true, .transcription = true,
                       .images = true},
                "gpt-5.4", "Base URL", "Paste your provider key"},
    ProviderRow{"anthropic", ProviderKind::chat, "Anthropic", Protocol::anthropic_messages,
                "https://api.anthropic.com/v1", true, "anthropic", KeyNeed::required, false,
                false, chat_only, "claude-3-7-sonnet-latest", "Base URL",
                "Paste your Anthropic key"},
    ProviderRow{"openrouter", ProviderKind::chat, "OpenRouter", Protocol::chat_completions,
                "https://openrouter.ai/api/v1", true, "openrouter", KeyNeed::required, false,
                false, chat_only, "openai/gpt-5.4", "Base URL", "Paste your OpenRouter key"},
    ProviderRow{"ollama", ProviderKind::chat, "Ollama", Protocol::chat_completions,
                "http://127.0.0.1:11434/v1", true, "ollama", KeyNeed::none, false, true,
                chat_only, "llama3.2", "Local URL", "Leave blank for local models"},
    ProviderRow{"lmstudio", ProviderKind::chat, "LM Studio", Protocol::chat_completions,
                "http://127.0.0.1:1234/v1", true, "lmstudio", KeyNeed::none, false, true,
                chat_only, "local-model", "Local URL", "Usually not required"},
    // Any OpenAI-compatible server: the user types its address and model; a key is optional.
    ProviderRow{"custom", ProviderKind::chat, "Custom (OpenAI-compatible)",
                Protocol::chat_completions, "", true, "custom", KeyNeed::optional, false, false,
                chat_only, "", "Base URL", "Optional for most servers"},
    ProviderRow{"openai", ProviderKind::speech, "OpenAI TTS", Protocol::none,
                "https://api.openai.com/v1", false, "tts-openai", KeyNeed::required, false, false,
                Offers{.speech = true}, "", "", "OpenAI API key"},
    ProviderRow{"elevenlabs", ProviderKind::speech, "ElevenLabs", Protocol::none,
                "https://api.elevenlabs.io", false, "tts-elevenlabs", KeyNeed::required, false,
                false, Offers{.speech = true}, "", "",
                "ElevenLabs API key (from elevenlabs.io/app/settings/api-keys)"},
    ProviderRow{"browser", ProviderKind::speech, "Browser (System)", Protocol::none, "", false,
                "", KeyNeed::none, false, true, Offers{.speech = true}, "", "", ""},
    ProviderRow{"openai_whisper", ProviderKind::transcription, "OpenAI Whisper", Protocol::none,
                "https://api.openai.com/v1", false, "stt-openai_whisper", KeyNeed::required,
                false, false, Offers{.transcription = true}, "", "", "OpenAI API key"},
};

// The index is not checked; it must be below the ten rows of the table.
const ProviderRow& row_at(std::size_t index) {
    return rows[index];
}

}  // namespace

// The span points at static storage, so it stays valid for the whole run and callers need not copy
// the rows.
std::span<const ProviderRow> provider_table() {
    return rows;
}

// The kind is part of the match because ids repeat across kinds: "openai" names row 0 for chat and
// row 6 for speech. The result points into the static table, is never owned by the caller, and is
// null when no row matches.
const ProviderRow* find_provider(ProviderKind kind, std::string_view id) {
    auto it = std::ranges::find_if(rows, [&](const ProviderRow& r) {
        return r.kind == kind && r.id == id;
    });
    return it == rows.end() ? nullptr : &*it;
}

Protocol chat_protocol(std::string_view id) {
    const ProviderRow* row = chat_provider(id);
    return row ? row->protocol : Protocol::chat_completions;
}

// True for openai, anthropic and openrouter. A sign-in is not considered, so openai counts as
// needing a key even though its row also allows a sign-in.
bool chat_key_required(std::string_view id) {
    const ProviderRow* row = chat_provider(id);
    return row && row->key == KeyNeed::required;
}

// In the present table only the openai chat row sets this; an unknown id gives false.
bool chat_reads_sign_in(std::string_view id) {
    const ProviderRow* row = chat_provider(id);
    return row && row->sign_in;
}

// Not the plain opposite of chat_key_required: an unknown id gives false in both. "custom" gives
// true, as its key is optional.
bool chat_runs_keyless(std::string_view id) {
    const ProviderRow* row = chat_provider(id);
    return row && row->key != KeyNeed::required;
}

const ProviderRow& openai_chat_row() {
    return row_at(0);
}
// The six chat rows take indexes 0 to 5, so the speech rows start at 6 and the transcription row
// is 9.
const ProviderRow& openai_speech_row() {
    return row_at(6);
}
const ProviderRow& elevenlabs_speech_row() {
    return row_at(7);
}
const ProviderRow& system_speech_row() {
    return row_at(8);
}
const ProviderRow& whisper_transcription_row() {
    return row_at(9);
}

std::string_view kind_name(ProviderKind kind) {
    switch (kind) {
        case ProviderKind::chat:
            return "chat";
        case ProviderKind::speech:
            return "speech";
        case ProviderKind::transcription:
            return "transcription";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can still
    // warn when a new enumerator is left out of the switch.
    return "chat";
}

std::string_view protocol_name(Protocol protocol) {
    switch (protocol) {
        case Protocol::openai:
            // The text differs from the enumerator's name, so do not derive one from the other.
            return "openai_responses";
        case Protocol::anthropic_messages:
            return "anthropic_messages";
        case Protocol::chat_completions:
            return "chat_completions";
        case Protocol::none:
            return "none";
    }
    return "none";
}

std::string_view key_need_name(KeyNeed need) {
    switch (need) {
        case KeyNeed::required:
            return "required";
        case KeyNeed::optional:
            return "optional";
        case KeyNeed::none:
            return "none";
    }
    return "none";
}

}  // namespace velmora::model
