/*
 * Turns text into audio and recordings into text by walking the enabled entries of a chain from
 * the settings, in order, until one provider succeeds. A provider's failure is kept as the last
 * error while the walk goes on; if no entry succeeds, that last one is reported. With no enabled
 * entry, a single direct request is made instead. The settings loaders differ in which keys they
 * read and in whether unsaved settings become the defaults.
 */
#include "media/speech_commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "core/base64_decode.hpp"
#include "core/failure_texts.hpp"
#include "core/text.hpp"
#include "db/connection.hpp"
#include "db/settings_store.hpp"
#include "keyring/secrets.hpp"
#include "media/provider_access.hpp"
#include "media/tts.hpp"
#include "media/whisper.hpp"
#include "model/providers.hpp"

namespace velmora::media {
namespace {

constexpr std::string_view whisper_not_configured = core::failure_texts::whisper_not_configured;

void log_line(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
}

// Keeps "nothing saved" apart from a failed read; resolve_whisper_api_key relies on the
// difference.
Result<std::optional<model::SettingsPayload>> read_saved_settings(const db::Opener& opener) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    return db::load_settings(*db);
}

Result<model::SettingsPayload> read_settings_or_defaults(const db::Opener& opener) {
    auto settings = read_saved_settings(opener);
    if (!settings) return fail(std::move(settings.error()));
    return settings->value_or(model::default_settings());
}

// The settings with no key read: a spoken reply usually needs only its own key, and every key
// read is a round trip to the keyring that a turn sent meanwhile waits behind.
Result<model::SettingsPayload> read_settings_without_keys(const db::Opener& opener) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = db::load_settings_without_keys(*db);
    if (!settings) return fail(std::move(settings.error()));
    return settings->value_or(model::default_settings());
}

// The settings with the chat key, read when a reply is spoken with it.
Result<model::SettingsPayload> with_chat_key(const db::Opener& opener) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    auto settings = db::load_settings_with_chat_key(*db);
    if (!settings) return fail(std::move(settings.error()));
    return settings->value_or(model::default_settings());
}

// A chain entry's own key, else (for OpenAI alone) the chat key under the OpenAI rule.
std::string tts_key(std::string_view provider_id, const db::Opener& opener) {
    const model::ProviderRow* row = model::find_provider(model::ProviderKind::speech, provider_id);
    if (row == nullptr) return {};
    // A failed keyring read and a blank key are treated alike: neither stops the lookup, and the
    // code below decides what comes next.
    if (auto own = keyring::load_api_key(row->key_id); own && !text::trim(*own).empty()) {
        return *own;
    }
    // Rows are told apart by address, since find_provider answers a pointer to a row. Other
    // providers leave here, before the settings are read again for a chat key they may not use.
    if (row != &model::openai_speech_row()) return std::string();
    auto keyed = with_chat_key(opener);
    // Settings that cannot be read also give an empty key, so the chain walk skips this entry and
    // goes on to the next.
    return keyed ? openai_chat_key(*keyed) : std::string();
}

// Expects settings loaded with the chat key, which is why generate_tts loads them again before
// calling this. The caller's voice wins over the one in the settings.
Result<std::string> single_provider_tts(const model::SettingsPayload& settings,
                                        const std::string& text,
                                        const std::optional<std::string>& voice) {
    if (model::find_provider(model::ProviderKind::speech, settings.tts_provider) !=
        &model::openai_speech_row()) {
        return fail("No TTS provider configured.");
    }
    // The chat key as stored, but only a key OpenAI issued.
    const std::string key = chat_provider_is_openai(settings) ? settings.api_key : std::string();
    if (key.empty()) {
        return fail("No API key configured. Add your OpenAI key in Settings → AI Provider.");
    }
    return synthesize_openai_speech(key, text, voice.value_or(settings.tts_voice), 1.0);
}

}  // namespace

Result<json::RawJson> generate_tts(const db::Opener& opener, std::string text,
                                   std::optional<std::string> voice) {
    auto settings = read_settings_without_keys(opener);
    if (!settings) return fail(std::move(settings.error()));
    std::vector<model::TtsChainEntry> enabled;
    // When parsing gives no chain, the list stays empty, just as when every entry is switched off;
    // both cases take the single-provider path below.
    if (auto chain = model::parse_tts_chain(settings->tts_chain)) {
        for (auto& entry : *chain) {
            // Only a flag equal to false drops an entry. The others keep their order, which is the
            // order they are tried in.
            if (entry.enabled != false) enabled.push_back(std::move(entry));
        }
    }
    if (enabled.empty()) {
        // The first load left the keys out, and the single request needs the chat key, so the
        // settings are replaced by a load that includes it.
        settings = with_chat_key(opener);
        if (!settings) return fail(std::move(settings.error()));
        auto audio = single_provider_tts(*settings, text, voice);
        if (!audio) return fail(std::move(audio.error()));
        return byte_array_json(*audio);
    }

    Error last_error;
    for (const auto& entry : enabled) {
        const auto& id = entry.provider_id;
        const model::ProviderRow* row = model::find_provider(model::ProviderKind::speech, id);
        // The system voice ends the walk with the bare marker, without the "All TTS providers
        // failed" text, so a caller can recognise it. In a chain of OpenAI then system, a failed
        // OpenAI request ends here, and entries after the system one are not tried.
        if (row == &model::system_speech_row()) return fail(std::string(browser_tts_marker));
        if (row == nullptr) {
            last_error = "Unknown TTS provider: " + id;
            continue;
        }
        const bool elevenlabs = row == &model::elevenlabs_speech_row();
        // Looked up inside the loop, so no key is read for an entry the walk never reaches.
        const std::string key = tts_key(id, opener);
        if (key.empty()) {
            last_error = elevenlabs ? "No API key for ElevenLabs TTS." : "No API key for OpenAI TTS.";
            log_line(fmt::format("[tts-chain] {}: skipped (no API key)", id));
            continue;
        }
        Result<std::string> audio;
        if (elevenlabs) {
            // Uses the entry's own voice or the default; the voice argument counts only in the
            // OpenAI branch.
            const std::string voice_id =
                entry.voice.value_or(std::string(elevenlabs_default_voice));
            log_line("[tts-chain] trying elevenlabs with voice_id=" + voice_id);
            audio = synthesize_elevenlabs_speech(key, text, voice_id);
        } else {
            // The caller's voice comes first, then the entry's, then the one in the settings.
            const std::string chosen = voice ? *voice : entry.voice.value_or(settings->tts_voice);
            audio = synthesize_openai_speech(key, text, chosen, 1.0);
        }
        if (audio) return byte_array_json(*audio);
        log_line(fmt::format("[tts-chain] {} failed: {}", id, audio.error().message()));
        last_error = std::move(audio.error());
    }
    // The list is not empty here and each pass that did not return has set last_error, so there is
    // a failure to report.
    return fail(std::move(last_error).context("All TTS providers failed. Last error: "));
}

Result<std::string> resolve_whisper_api_key(const db::Opener& opener) {
    // The older "whisper" id still counts, after the row's own.
    for (std::string_view key_id : {model::whisper_transcription_row().key_id,
                                    std::string_view("whisper")}) {
        auto stored = keyring::load_api_key(key_id);
        // A failed keyring read ends the lookup, while a blank key only moves it on to the next
        // id.
        if (!stored) return fail(std::move(stored.error()).context("No Whisper API key: "));
        if (!text::trim(*stored).empty()) return std::move(*stored);
    }
    auto settings = read_saved_settings(opener);
    if (!settings) return fail(std::move(settings.error()));
    // With nothing saved there is no chat provider to judge, so the defaults are not put in its
    // place.
    if (!*settings) return fail(std::string(whisper_not_configured));
    auto key = openai_chat_key(**settings);
    if (key.empty()) return fail(std::string(whisper_not_configured));
    return key;
}

Result<std::string> transcribe_audio(const db::Opener& opener, std::string audio_base64) {
    auto settings = read_settings_or_defaults(opener);
    if (!settings) return fail(std::move(settings.error()));
    std::vector<model::SttChainEntry> enabled;
    if (auto chain = model::parse_stt_chain(settings->stt_chain)) {
        for (auto& entry : *chain) {
            if (entry.enabled != false) enabled.push_back(std::move(entry));
        }
    }
    // Key and audio problems end the command at once, on either path.
    auto keyed_audio = [&]() -> Result<std::pair<std::string, std::string>> {
        auto key = resolve_whisper_api_key(opener);
        if (!key) return fail(std::move(key.error()));
        auto audio = crypto::decode_base64_strict(audio_base64);
        if (!audio) return fail(std::move(audio.error()).context("Invalid audio data: "));
        return std::pair{std::move(*key), std::move(*audio)};
    };
    if (enabled.empty()) {
        auto input = keyed_audio();
        if (!input) return fail(std::move(input.error()));
        return transcribe_whisper(input->first, input->second);
    }

    Error last_error;
    for (const auto& entry : enabled) {
        // Whisper is the one transcription provider this walk can use; an entry that resolves to
        // anything else is noted and passed over before a key is read.
        if (model::find_provider(model::ProviderKind::transcription, entry.provider_id) !=
            &model::whisper_transcription_row()) {
            last_error = "Unknown STT provider: " + entry.provider_id;
            continue;
        }
        auto input = keyed_audio();
        // Returns instead of trying the next entry, which would need the same key and the same
        // audio.
        if (!input) return fail(std::move(input.error()));
        auto transcript = transcribe_whisper(input->first, input->second);
        if (transcript) return transcript;
        last_error = std::move(transcript.error());
    }
    return fail(std::move(last_error).context("All STT providers failed. Last error: "));
}

Result<void> save_whisper_key(std::string key) {
    // The same id that resolve_whisper_api_key asks for as its second choice.
    return keyring::save_api_key("whisper", key);
}

}  // namespace velmora::media
