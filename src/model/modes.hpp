/*
 * Defines the value records of mode sessions and the JSON tables of those that cross the command
 * boundary. A request names a game or a session; the stored session is a ModeSessionRecord, which
 * mode_session_summary cuts down to the part that a ModeTurnResponse carries beside the UI state,
 * feedback, memory candidates and next actions. Values whose shape depends on the mode are held as
 * json::Json, so these types do not check them.
 */
#pragma once

// The records every mode command (games and the language course) answers with or reads, and the
// in-memory copy of one stored mode session.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"

namespace velmora::model {

// One `mode_sessions` row; the state stays unparsed text until its mode reads it.
struct ModeSessionRecord {
    std::string id;
    std::string mode;
    std::string mode_key;
    std::string title;
    std::string status;
    // Separate from status: the summary carries status, while the turn response has a mode_status
    // member of its own.
    std::string mode_status;
    std::string session_state_json;
    // For the four optional texts, unset is distinct from an empty string.
    std::optional<std::string> summary;
    std::optional<std::string> handoff_title;
    std::optional<std::string> handoff_opener;
    std::optional<std::string> memory_json;
    std::string created_at;
    std::string updated_at;
    std::string last_interaction_at;
};

// Filled by position from a ModeSessionRecord. All eight members are strings, so a reordering here
// still compiles but puts values under the wrong keys; change mode_session_summary in step.
struct ModeSessionSummary {
    std::string id;
    std::string mode;
    std::string mode_key;
    std::string title;
    std::string status;
    std::string started_at;
    std::string updated_at;
    std::string last_interaction_at;
};

// The summary owns copies of the strings and stays valid after the record is gone.
ModeSessionSummary mode_session_summary(const ModeSessionRecord& record);

struct ModeFeedback {
    std::string text;
    std::string source;
    // Unset, rather than 0, when there is no latency to report.
    std::optional<int64_t> latency_ms;
};

struct ModeAction {
    std::string id;
    std::string label;
    std::string kind;
    bool primary = false;
};

struct ModeMemoryCandidate {
    std::string title;
    json::Json payload;
};

// The session and the feedback can be absent, while the two lists are simply empty when there is
// nothing to offer.
struct ModeTurnResponse {
    std::optional<ModeSessionSummary> session;
    json::Json ui_state;
    std::optional<ModeFeedback> assistant_feedback;
    std::vector<ModeMemoryCandidate> memory_candidates;
    std::vector<ModeAction> next_actions;
    std::string mode_status;
};

struct StartGameSessionRequest {
    std::string game_id;
};

// Resume and complete name one session and read alike.
struct ResumeGameSessionRequest {
    std::string session_id;
};
struct CompleteGameSessionRequest {
    std::string session_id;
};

struct SubmitGameTurnRequest {
    std::string session_id;
    std::string action;
    json::Json payload;  // null when not given
};

// A record as a generic JSON value: its keys then sort, as in views and stored states.
template <class T>
json::Json to_value(const T& record) {
    // The encoded record keeps the order of its table; rebuilding it as json::Json gives that
    // order up. A ModeAction goes in as id, label, kind, primary and comes out as id, kind, label,
    // primary.
    return json::rebuild<json::Json>(json::encode(record));
}

}  // namespace velmora::model

namespace velmora::json {

template <>
struct json_fields<model::ModeSessionSummary> {
    using R = model::ModeSessionSummary;
    static constexpr std::string_view name = "ModeSessionSummary";
    // The key order follows this tuple, not the struct, so the two can be reordered independently
    // as far as the JSON is concerned.
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("mode", &R::mode),
        field("modeKey", &R::mode_key),
        field("title", &R::title),
        field("status", &R::status),
        field("startedAt", &R::started_at),
        field("updatedAt", &R::updated_at),
        field("lastInteractionAt", &R::last_interaction_at),
    };
};

template <>
struct json_fields<model::ModeFeedback> {
    using R = model::ModeFeedback;
    static constexpr std::string_view name = "ModeFeedback";
    static constexpr auto fields = std::tuple{
        field("text", &R::text),
        field("source", &R::source),
        field("latencyMs", &R::latency_ms),
    };
};

template <>
struct json_fields<model::ModeAction> {
    using R = model::ModeAction;
    static constexpr std::string_view name = "ModeAction";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("label", &R::label),
        field("kind", &R::kind),
        field("primary", &R::primary),
    };
};

template <>
struct json_fields<model::ModeMemoryCandidate> {
    using R = model::ModeMemoryCandidate;
    static constexpr std::string_view name = "ModeMemoryCandidate";
    static constexpr auto fields = std::tuple{
        field("title", &R::title),
        field("payload", &R::payload),
    };
};

template <>
struct json_fields<model::ModeTurnResponse> {
    using R = model::ModeTurnResponse;
    static constexpr std::string_view name = "ModeTurnResponse";
    static constexpr auto fields = std::tuple{
        field("session", &R::session),
        field("uiState", &R::ui_state),
        field("assistantFeedback", &R::assistant_feedback),
        field("memoryCandidates", &R::memory_candidates),
        field("nextActions", &R::next_actions),
        field("modeStatus", &R::mode_status),
    };
};

template <>
struct json_fields<model::StartGameSessionRequest> {
    static constexpr std::string_view name = "StartGameSessionRequest";
    static constexpr auto fields =
        std::tuple{field("gameId", &model::StartGameSessionRequest::game_id)};
};

// Resume and complete each need a table because json_fields is chosen by type, even though both
// hold the single key sessionId.
template <>
struct json_fields<model::ResumeGameSessionRequest> {
    static constexpr std::string_view name = "ResumeGameSessionRequest";
    static constexpr auto fields =
        std::tuple{field("sessionId", &model::ResumeGameSessionRequest::session_id)};
};

template <>
struct json_fields<model::CompleteGameSessionRequest> {
    static constexpr std::string_view name = "CompleteGameSessionRequest";
    static constexpr auto fields =
        std::tuple{field("sessionId", &model::CompleteGameSessionRequest::session_id)};
};

template <>
struct json_fields<model::SubmitGameTurnRequest> {
    using R = model::SubmitGameTurnRequest;
    static constexpr std::string_view name = "SubmitGameTurnRequest";
    // Only payload may be left out; the session id and the action must be given.
    static constexpr auto fields = std::tuple{
        field("sessionId", &R::session_id),
        field("action", &R::action),
        field("payload", &R::payload, Missing::defaulted),
    };
};

}  // namespace velmora::json
