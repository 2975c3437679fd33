/*
 * Keeps the settings as one value type whose initializers double as the defaults, and pairs each
 * of its members with a JSON name in a compile-time table. JSON coming in passes through
 * settings_from_json, where that table tells the reader which member each name fills; on the way
 * out the same table names the members again. The provider chains travel inside the record as JSON
 * text and are decoded separately, by parse_tts_chain and parse_stt_chain, when their entries are
 * needed. A change to a member therefore touches the struct and the table together.
 */
#pragma once

// The settings record: every user setting in one plain value, its JSON form between the page and
// the back end, and the two chain entry records read by speech.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::model {

// Members in declaration order: the writer, the array form and the missing-field report all
// follow it.
struct SettingsPayload {
    std::string user_name;
    std::string companion_name = "Zudiz";
    // Template, preset and mode settings are held as plain strings, so the type itself accepts a
    // word that no other code knows; a misspelled default here would still compile.
    std::string personality_template = "steady";
    std::string voice_preset = "warm-male";
    std::string avatar_source = "preset";
    std::string avatar_local_path;
    std::string avatar_preset_id = "sunrise-orbit";
    std::string avatar_data_url;
    std::string profile_bio = "Warm, present, and genuinely curious about your day.";
    std::string communication_style = "Warm and conversational";
    // The five trait levels are plain integers and the struct puts no bounds on them, so a value
    // read from JSON is not clamped by being stored here.
    int64_t warmth = 78;
    int64_t playfulness = 42;
    int64_t directness = 58;
    int64_t initiative_level = 55;
    int64_t challenge_level = 40;
    std::string proactivity_mode = "balanced";
    std::string catchphrases;
    std::string boundaries;
    std::string starter_greeting = "Hey there. I'm glad you're here.";
    std::string provider = "openai";
    std::string api_key;
    std::string model = "gpt-5.4";
    // The defaults for provider, model and base_url belong together: a fresh record names one
    // service, a model of that service and its endpoint. Changing one default alone would leave
    // new records with a mismatched set.
    std::string base_url = "https://api.openai.com/v1";
    std::string thinking_level = "off";
    bool auto_play = true;
    double playback_speed = 1.0;
    std::string tts_provider = "openai";
    std::string tts_voice = "alloy";
    std::string stt_provider = "openai_whisper";
    bool voice_input_enabled = true;
    std::string custom_soul_instructions;
    std::string greeting_mode = "auto";
    bool setup_complete = false;
    bool show_session_details = true;
    bool show_context_bar = true;
    bool memory_enabled = true;
    int64_t memory_retention_days = 90;
    int64_t memory_retrieval_count = 5;
    bool memory_auto_compact = true;
    bool image_generation_enabled = false;
    std::string image_provider = "openai";
    std::string image_api_key;
    std::string image_model = "gpt-image-1";
    std::string image_default_aspect_ratio = "1:1";
    std::string image_default_quality = "balanced";
    bool save_generated_images = true;
    bool allow_proactive_images = false;
    // Each chain is a JSON array kept as text, so the record can carry it without knowing its
    // entry type. The default "[]" is a valid empty array, while a chain left out of the incoming
    // JSON becomes text of length zero, which is not valid JSON. Code that reads a chain has to
    // expect both forms.
    std::string llm_chain = "[]";
    std::string tts_chain = "[]";
    std::string stt_chain = "[]";

    // Compares member by member, so a new setting takes part without an edit here. Chains compare
    // as text: "[]" and "[ ]" count as different although both decode to no entries.
    // playback_speed is compared exactly, with no tolerance.
    bool operator==(const SettingsPayload&) const = default;
};

struct TtsChainEntry {
    std::string provider_id;
    // Optional, so an entry that gives no voice stays distinct from one that gives an empty one.
    std::optional<std::string> voice;
    // Three states: true, false and not given. The defaulted comparison keeps them apart, so an
    // entry without the member is not equal to one that says false.
    std::optional<bool> enabled;

    bool operator==(const TtsChainEntry&) const = default;
};

// Has no voice member, so a "voice" found in a speech-to-text chain falls under the rule for
// unknown members and is skipped, not reported.
struct SttChainEntry {
    std::string provider_id;
    std::optional<bool> enabled;

    bool operator==(const SttChainEntry&) const = default;
};

SettingsPayload default_settings();

// The result must be checked before use. Only the three chains are marked in the field table as
// free to be missing, so the defaults in the struct should not be counted on to fill gaps in other
// members.
Result<SettingsPayload> settings_from_json(const json::Json& value);

// Appends the record's JSON object: members in declaration order, no whitespace.
void write_settings_json(const SettingsPayload& settings, std::string& out);
// Takes the record by value, so whatever is done to it while building the text leaves the caller's
// settings as they were.
std::string settings_response_value(SettingsPayload settings);

// A JSON object value (members sorted by key), for the export document.
json::Json settings_to_json_value(const SettingsPayload& settings);

// Decoders of the chain texts; a member named twice is an error, unknown members are skipped.
Result<std::vector<TtsChainEntry>> parse_tts_chain(std::string_view text);
Result<std::vector<SttChainEntry>> parse_stt_chain(std::string_view text);

}  // namespace velmora::model

namespace velmora::json {

// This specialization has to be visible before anything makes the compiler use json_fields for the
// record, which is why it sits beside the type and not in a source file.
template <>
struct json_fields<model::SettingsPayload> {
    using S = model::SettingsPayload;
    static constexpr std::string_view name = "SettingsPayload";
    // Each row joins a JSON name to a pointer to member, so the value type comes from the struct
    // and is not repeated. The names are the contract with the page: renaming a C++ member is
    // free, but changing the quoted text changes the JSON.
    static constexpr auto fields = std::tuple{
        field("userName", &S::user_name),
        field("companionName", &S::companion_name),
        field("personalityTemplate", &S::personality_template),
        field("voicePreset", &S::voice_preset),
        field("avatarSource", &S::avatar_source),
        field("avatarLocalPath", &S::avatar_local_path),
        field("avatarPresetId", &S::avatar_preset_id),
        field("avatarDataUrl", &S::avatar_data_url),
        field("profileBio", &S::profile_bio),
        field("communicationStyle", &S::communication_style),
        field("warmth", &S::warmth),
        field("playfulness", &S::playfulness),
        field("directness", &S::directness),
        field("initiativeLevel", &S::initiative_level),
        field("challengeLevel", &S::challenge_level),
        field("proactivityMode", &S::proactivity_mode),
        field("catchphrases", &S::catchphrases),
        field("boundaries", &S::boundaries),
        field("starterGreeting", &S::starter_greeting),
        field("provider", &S::provider),
        field("apiKey", &S::api_key),
        field("model", &S::model),
        field("baseUrl", &S::base_url),
        field("thinkingLevel", &S::thinking_level),
        field("autoPlay", &S::auto_play),
        field("playbackSpeed", &S::playback_speed),
        field("ttsProvider", &S::tts_provider),
        field("ttsVoice", &S::tts_voice),
        field("sttProvider", &S::stt_provider),
        field("voiceInputEnabled", &S::voice_input_enabled),
        field("customSoulInstructions", &S::custom_soul_instructions),
        field("greetingMode", &S::greeting_mode),
        field("setupComplete", &S::setup_complete),
        field("showSessionDetails", &S::show_session_details),
        field("showContextBar", &S::show_context_bar),
        field("memoryEnabled", &S::memory_enabled),
        field("memoryRetentionDays", &S::memory_retention_days),
        field("memoryRetrievalCount", &S::memory_retrieval_count),
        field("memoryAutoCompact", &S::memory_auto_compact),
        field("imageGenerationEnabled", &S::image_generation_enabled),
        field("imageProvider", &S::image_provider),
        field("imageApiKey", &S::image_api_key),
        field("imageModel", &S::image_model),
        field("imageDefaultAspectRatio", &S::image_default_aspect_ratio),
        field("imageDefaultQuality", &S::image_default_quality),
        field("saveGeneratedImages", &S::save_generated_images),
        field("allowProactiveImages", &S::allow_proactive_images),
        // The page may leave the chains out; they then decode as empty text, not "[]".
        field("llmChain", &S::llm_chain, Missing::defaulted),
        field("ttsChain", &S::tts_chain, Missing::defaulted),
        field("sttChain", &S::stt_chain, Missing::defaulted),
    };
};

// Fifty members make these the slowest templates to compile: settings.cpp holds the one copy.
extern template Result<model::SettingsPayload>
detail::read_members<model::SettingsPayload>(const detail::PlainValues&, const Json&);
// An extern template stops including files from instantiating the function themselves. Each
// declaration here needs a matching explicit instantiation in settings.cpp with the same
// signature, or callers can fail to link.
extern template Result<model::SettingsPayload>
detail::read_elements<model::SettingsPayload>(const detail::PlainValues&, const Json&);
extern template OrderedJson encode_value<model::SettingsPayload>(
    const model::SettingsPayload& value);

}  // namespace velmora::json
