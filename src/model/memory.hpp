/*
 * Holds plain value structs for long-term memory, followed by json_fields tables for those that
 * have a JSON form. A table pairs a camelCase JSON key with a pointer to the snake_case member,
 * and to_json hands a record to json::encode, which works from that table. Two groups share the
 * pattern: the records that are shown or exported, and the SessionMemory inputs nested in
 * RecordSessionMemoryRequest, whose optional members keep "not given" apart from zero. A member
 * added to a struct stays out of the JSON until its table lists it too.
 */
#pragma once

// Records of the long-term memory as the memory screens and the export see them.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"

namespace velmora::model {

// Ids and times are plain strings in these records, so the types themselves do not check their
// format.
struct MemoryEpisode {
    std::string id;
    std::string content;
    std::string created_at;
};

// The category and the conflict state are free text here; the type does not limit them to a known
// set of values.
struct SemanticFact {
    std::string id;
    std::string fact_key;
    std::string fact_value;
    std::string category;
    double confidence = 0.0;
    std::string conflict_state;
    std::string created_at;
    std::string updated_at;
};

// Built like SemanticFact, but with a strength beside the confidence and with neither category nor
// conflict state.
struct ProceduralPreference {
    std::string id;
    std::string preference_key;
    std::string preference_value;
    double strength = 0.0;
    double confidence = 0.0;
    std::string created_at;
    std::string updated_at;
};

// Unlike a fact or a preference, an event has no updated_at, only its time of creation.
struct RelationshipEvent {
    std::string id;
    std::string event_type;
    std::string summary;
    double emotional_intensity = 0.0;
    bool permanence = false;
    std::string created_at;
};

// One state rather than a list of rows. A default-built one is already a complete value: three
// levels of 0.5, no threads, no arc and zero totals.
struct RelationshipState {
    double trust_level = 0.5;
    double warmth_level = 0.5;
    double attachment_level = 0.5;
    std::vector<std::string> unresolved_threads;
    // Unset means there is no arc, which stays distinct from an arc with an empty name.
    std::optional<std::string> current_arc;
    std::optional<std::string> last_meaningful_interaction_at;
    int64_t total_conversations = 0;
    int64_t total_messages = 0;
};

// Holds one count for each of the four record lists of MemoryBrowserData. Nothing in these types
// ties a count to the length of its list, so whoever fills both must keep them consistent.
struct FullMemoryStats {
    int64_t episode_count = 0;
    int64_t semantic_fact_count = 0;
    int64_t preference_count = 0;
    int64_t relationship_event_count = 0;
    std::optional<std::string> last_updated;
};

// The small statistics of `get_memory_stats`: episodes only.
struct MemoryStats {
    // This type is encoded through its own table below; none of the to_json overloads declared
    // here takes it.
    int64_t episode_count = 0;
    std::optional<std::string> last_updated;
};

// The nested records are held by value, so this object owns all it shows, and the state and the
// statistics are present even when the four lists are empty.
struct MemoryBrowserData {
    std::vector<MemoryEpisode> episodes;
    std::vector<SemanticFact> semantic_facts;
    std::vector<ProceduralPreference> preferences;
    std::vector<RelationshipEvent> relationship_events;
    RelationshipState relationship_state;
    FullMemoryStats stats;
};

// A row of retrieval's ranked episode statement; it has no JSON form.
struct RankedEpisode {
    std::string id;
    std::string content;
    std::string created_at;
    // Single precision, unlike the double levels and confidences of the other records.
    float score = 0.0f;
};

// The input says key and value where the stored fact says factKey and factValue, so the JSON of
// one does not fit the other. It also carries no id and no times.
struct SessionMemoryFactInput {
    std::string key;
    std::string value;
    std::string category;
    // Unset means the caller gave no confidence, which a plain 0.0 could not express.
    std::optional<double> confidence;
};

// Strength and confidence are optional separately, so a caller may give one without the other.
struct SessionMemoryPreferenceInput {
    std::string key;
    std::string value;
    std::optional<double> strength;
    std::optional<double> confidence;
};

struct SessionMemoryRelationshipEventInput {
    std::string event_type;
    std::string summary;
    std::optional<double> emotional_intensity;
    // This has three states: unset, false and true. Testing the optional itself only tells whether
    // a value was given, so a given false also passes that test; read the value separately.
    std::optional<bool> permanence;
};

struct RecordSessionMemoryRequest {
    std::string summary;
    std::optional<std::string> emotion;
    // The 64-bit type lets a value such as 5000000000 arrive whole, so that the handler can see it
    // and refuse it instead of working with a truncated number.
    std::optional<int64_t> importance;  // the handler refuses values outside 32 bits
    std::vector<SessionMemoryFactInput> facts;
    std::vector<SessionMemoryPreferenceInput> preferences;
    std::vector<SessionMemoryRelationshipEventInput> relationship_events;
    // Unset and 0.0 are different inputs for both deltas: the first says nothing about the level,
    // the second states a change of zero.
    std::optional<double> trust_delta;
    std::optional<double> warmth_delta;
};

// The overloads let the argument type pick the table. Their bodies are in memory.cpp, where the
// specialisations below are already visible; an explicit specialisation must be declared before
// the first use that would instantiate the template.
json::OrderedJson to_json(const MemoryEpisode& record);
json::OrderedJson to_json(const SemanticFact& record);
json::OrderedJson to_json(const ProceduralPreference& record);
json::OrderedJson to_json(const RelationshipEvent& record);
json::OrderedJson to_json(const RelationshipState& record);
json::OrderedJson to_json(const FullMemoryStats& record);
json::OrderedJson to_json(const MemoryBrowserData& record);

}  // namespace velmora::model

namespace velmora::json {

// A specialisation has to be declared in a namespace that encloses its primary template, hence the
// move to velmora::json for the tables.
template <>
struct json_fields<model::MemoryEpisode> {
    using R = model::MemoryEpisode;
    static constexpr std::string_view name = "MemoryEpisode";
    // Static constexpr members are implicitly inline, so the table can sit in a header that
    // several units include.
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("content", &R::content),
        field("createdAt", &R::created_at),
    };
};

template <>
struct json_fields<model::SemanticFact> {
    using R = model::SemanticFact;
    static constexpr std::string_view name = "SemanticFact";
    // A tuple rather than an array, because pointers to members of different types, here
    // std::string and double, have different types themselves.
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("factKey", &R::fact_key),
        field("factValue", &R::fact_value),
        field("category", &R::category),
        field("confidence", &R::confidence),
        field("conflictState", &R::conflict_state),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
    };
};

template <>
struct json_fields<model::ProceduralPreference> {
    using R = model::ProceduralPreference;
    static constexpr std::string_view name = "ProceduralPreference";
    // Renaming a struct member without its pointer here fails to compile, but a changed key string
    // compiles and silently changes the JSON format.
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("preferenceKey", &R::preference_key),
        field("preferenceValue", &R::preference_value),
        field("strength", &R::strength),
        field("confidence", &R::confidence),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
    };
};

template <>
struct json_fields<model::RelationshipEvent> {
    using R = model::RelationshipEvent;
    static constexpr std::string_view name = "RelationshipEvent";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("eventType", &R::event_type),
        field("summary", &R::summary),
        field("emotionalIntensity", &R::emotional_intensity),
        field("permanence", &R::permanence),
        field("createdAt", &R::created_at),
    };
};

template <>
struct json_fields<model::RelationshipState> {
    using R = model::RelationshipState;
    static constexpr std::string_view name = "RelationshipState";
    // The two std::optional members are marked Missing::optional, so the object form may leave
    // them out; the levels, threads and totals carry no such mark.
    static constexpr auto fields = std::tuple{
        field("trustLevel", &R::trust_level),
        field("warmthLevel", &R::warmth_level),
        field("attachmentLevel", &R::attachment_level),
        field("unresolvedThreads", &R::unresolved_threads),
        field("currentArc", &R::current_arc, Missing::optional),
        field("lastMeaningfulInteractionAt", &R::last_meaningful_interaction_at, Missing::optional),
        field("totalConversations", &R::total_conversations),
        field("totalMessages", &R::total_messages),
    };
};

template <>
struct json_fields<model::FullMemoryStats> {
    using R = model::FullMemoryStats;
    static constexpr std::string_view name = "FullMemoryStats";
    static constexpr auto fields = std::tuple{
        field("episodeCount", &R::episode_count),
        field("semanticFactCount", &R::semantic_fact_count),
        field("preferenceCount", &R::preference_count),
        field("relationshipEventCount", &R::relationship_event_count),
        field("lastUpdated", &R::last_updated, Missing::optional),
    };
};

template <>
struct json_fields<model::MemoryStats> {
    using R = model::MemoryStats;
    static constexpr std::string_view name = "MemoryStats";
    static constexpr auto fields = std::tuple{
        field("episodeCount", &R::episode_count),
        field("lastUpdated", &R::last_updated, Missing::optional),
    };
};

template <>
struct json_fields<model::MemoryBrowserData> {
    using R = model::MemoryBrowserData;
    static constexpr std::string_view name = "MemoryBrowserData";
    // The nested values have their own tables above, so a key change inside an episode or a fact
    // is made there and not here.
    static constexpr auto fields = std::tuple{
        field("episodes", &R::episodes),
        field("semanticFacts", &R::semantic_facts),
        field("preferences", &R::preferences),
        field("relationshipEvents", &R::relationship_events),
        field("relationshipState", &R::relationship_state),
        field("stats", &R::stats),
    };
};

template <>
struct json_fields<model::SessionMemoryFactInput> {
    using R = model::SessionMemoryFactInput;
    static constexpr std::string_view name = "SessionMemoryFactInput";
    // An object with just key, value and category is enough; confidence then stays unset.
    static constexpr auto fields = std::tuple{
        field("key", &R::key),
        field("value", &R::value),
        field("category", &R::category),
        field("confidence", &R::confidence, Missing::optional),
    };
};

template <>
struct json_fields<model::SessionMemoryPreferenceInput> {
    using R = model::SessionMemoryPreferenceInput;
    static constexpr std::string_view name = "SessionMemoryPreferenceInput";
    static constexpr auto fields = std::tuple{
        field("key", &R::key),
        field("value", &R::value),
        field("strength", &R::strength, Missing::optional),
        field("confidence", &R::confidence, Missing::optional),
    };
};

template <>
struct json_fields<model::SessionMemoryRelationshipEventInput> {
    using R = model::SessionMemoryRelationshipEventInput;
    static constexpr std::string_view name = "SessionMemoryRelationshipEventInput";
    static constexpr auto fields = std::tuple{
        field("eventType", &R::event_type),
        field("summary", &R::summary),
        field("emotionalIntensity", &R::emotional_intensity, Missing::optional),
        field("permanence", &R::permanence, Missing::optional),
    };
};

template <>
struct json_fields<model::RecordSessionMemoryRequest> {
    using R = model::RecordSessionMemoryRequest;
    static constexpr std::string_view name = "RecordSessionMemoryRequest";
    // Only summary must be given. The three lists are marked optional although they are plain
    // vectors, which have no state for "absent": code that reads the request cannot tell a
    // left-out list from an empty one.
    static constexpr auto fields = std::tuple{
        field("summary", &R::summary),
        field("emotion", &R::emotion, Missing::optional),
        field("importance", &R::importance, Missing::optional),
        field("facts", &R::facts, Missing::optional),
        field("preferences", &R::preferences, Missing::optional),
        field("relationshipEvents", &R::relationship_events, Missing::optional),
        field("trustDelta", &R::trust_delta, Missing::optional),
        field("warmthDelta", &R::warmth_delta, Missing::optional),
    };
};

}  // namespace velmora::json
