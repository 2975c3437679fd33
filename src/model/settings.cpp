/*
 * Converts the settings record and the two provider chains between JSON and C++ values. Settings
 * are decoded from a parsed value and go out either as text in declared key order or as a generic
 * json::Json value; both outputs turn a non-finite playback speed into null. The chain parsers
 * take raw text and share one set of read rules.
 */
#include "model/settings.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/json_writer.hpp"
#include "core/strict_reader.hpp"

namespace velmora::json {

// Explicit instantiation definitions make this unit emit the settings reader and encoder; they
// must match the templates' signatures or the build fails.
template Result<model::SettingsPayload>
detail::read_members<model::SettingsPayload>(const detail::PlainValues&, const Json&);
template Result<model::SettingsPayload>
detail::read_elements<model::SettingsPayload>(const detail::PlainValues&, const Json&);
template OrderedJson encode_value<model::SettingsPayload>(const model::SettingsPayload& value);

// Only `providerId` is required; in the array form every member must be there.
template <>
struct json_fields<model::TtsChainEntry> {
    using R = model::TtsChainEntry;
    static constexpr std::string_view name = "TtsChainEntry";
    // The order here is also the order of the array form: provider id, voice, enabled.
    static constexpr auto fields =
        std::tuple{field("providerId", &R::provider_id), field("voice", &R::voice, Missing::optional),
                   field("enabled", &R::enabled, Missing::optional)};
};

template <>
struct json_fields<model::SttChainEntry> {
    using R = model::SttChainEntry;
    static constexpr std::string_view name = "SttChainEntry";
    static constexpr auto fields = std::tuple{field("providerId", &R::provider_id),
                                              field("enabled", &R::enabled, Missing::optional)};
};

}  // namespace velmora::json

namespace velmora::model {

SettingsPayload default_settings() {
    return SettingsPayload{};
}

Result<SettingsPayload> settings_from_json(const json::Json& value) {
    return json::decode<SettingsPayload>(value);
}

void write_settings_json(const SettingsPayload& settings, std::string& out) {
    // Declaration order; a non-finite number becomes null.
    json::Writer writer(out);
    json::write_record(writer, settings, json::KeyOrder::declared);
}

std::string settings_response_value(SettingsPayload settings) {
    std::string out;
    write_settings_json(settings, out);
    return out;
}

json::Json settings_to_json_value(const SettingsPayload& settings) {
    json::Json out = json::Json::object();
    // The comma fold assigns one key for each table entry through its member pointer, so a member
    // added to the table appears here without a change.
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = settings.*(f.member)), ...); },
               json::json_fields<SettingsPayload>::fields);
    // This must follow the fold, which has just stored the raw number; a NaN or an infinity is
    // then replaced by null.
    if (!std::isfinite(settings.playback_speed)) out["playbackSpeed"] = nullptr;
    return out;
}

namespace {

// Chain messages carry no position, and an entry is an object or the array of its members.
constexpr json::ReadRules chain_rules{
    .positions = false, .byte_order_mark = true, .array_records = true, .extra_elements_trail = false};

}  // namespace

Result<std::vector<TtsChainEntry>> parse_tts_chain(std::string_view text) {
    // The reader's Result is passed on as it is, so a caller must check it before using the chain.
    return json::read_text<std::vector<TtsChainEntry>>(text, chain_rules);
}

Result<std::vector<SttChainEntry>> parse_stt_chain(std::string_view text) {
    return json::read_text<std::vector<SttChainEntry>>(text, chain_rules);
}

}  // namespace velmora::model
