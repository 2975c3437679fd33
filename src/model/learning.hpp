/*
 * Defines the data passed around by the Spanish course and, in the second half, the tables that
 * map it to JSON. A lesson is a tree: CurriculumLesson holds one record for each kind of step,
 * while LearningSessionState refers to a lesson only by its id and tracks progress by step name
 * and counters. The request records carry ids and plain strings, so looking up and validating them
 * is left to the code that receives them. Struct and table must be changed together, since a
 * member without a table line is not mapped.
 */
#pragma once

// The records of the Spanish course: the embedded curriculum's lessons and steps, the state of a
// running lesson, the course commands' arguments, and the review rows read from storage.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"

namespace velmora::model {

struct TeachStep {
    std::string title;
    std::string explanation;
    std::string example_target;
    std::string example_native;
};

struct CurriculumVocab {
    std::string lemma;
    std::string translation;
    // Its key may be left out of the JSON, and the string is then empty; after decoding, a missing
    // value and an empty one look the same.
    std::string ipa;
};

struct GuidedStep {
    std::string prompt;
    std::string answer;
    // Further answers besides the one in answer; empty when the lesson lists none, so checking an
    // answer has to consider both members.
    std::vector<std::string> accept_alternatives;
    std::string explanation;
};

struct ComprehensionStep {
    std::string prompt;
    std::vector<std::string> options;
    // Held as text, not as an index into options, so reordering the options does not change which
    // one is right, but rewording an option means rewording this too.
    std::string answer;
    std::string explanation;
};

struct ListeningStep {
    std::string line;
    std::string question;
    std::string answer;
    std::vector<std::string> accept_alternatives;
};

struct ProductionStep {
    std::string prompt;
    std::string target_example;
    // May be empty, because the key can be absent from the lesson's JSON.
    std::vector<std::string> grading_hints;
};

struct CurriculumLesson {
    std::string id;
    std::string unit_id;
    std::string unit_title;
    std::string cefr_level;
    int64_t lesson_order = 0;
    std::string title;
    std::string goal;
    std::string grammar_focus;
    int64_t expected_minutes = 0;
    TeachStep teach;
    std::vector<CurriculumVocab> vocabulary;
    GuidedStep guided;
    ComprehensionStep comprehension;
    // The one step a lesson can lack, so code that moves from step to step must test it before
    // reading it; the other steps are held directly and exist in every lesson object.
    std::optional<ListeningStep> listening;
    ProductionStep production;
    std::string recap;
    std::string companion_warmup;
    std::string companion_follow_up;
};

// The whole state of one lesson session, stored as the session row's state text.
struct LearningSessionState {
    std::string lesson_id;
    // A free string, not an enum: the type itself does not stop an unknown step name, whether set
    // in code or read back from stored text.
    std::string step;
    int64_t correct_count = 0;
    int64_t mistake_count = 0;
    std::vector<std::string> weak_words;
    // This and the three answers below start unset, which keeps "nothing given yet" apart from an
    // empty string that was given.
    std::optional<std::string> last_feedback;
    std::optional<std::string> last_guided_answer;
    std::optional<std::string> last_comprehension_answer;
    std::optional<std::string> last_production_answer;
    std::string started_at;
};

struct StartLearningSessionRequest {
    std::string lesson_id;
};

struct SubmitLearningTurnRequest {
    std::string session_id;
    std::string action;
    // Holds JSON of any shape, so the code handling an action must check for null and for the
    // expected type before it reads members.
    json::Json payload;  // null when not given
};

struct RateReviewItemRequest {
    std::string vocabulary_id;
    // Text as the caller sent it; nothing in this record limits it to known ratings.
    std::string rating;
};

// One due word of the review queue.
struct ReviewQueueItem {
    std::string vocabulary_id;
    std::string lemma;
    std::string translation;
    int64_t mastery_level = 0;
    // Can be unset, so comparing or sorting by due time has to handle a missing value.
    std::optional<std::string> due_at;
    int64_t weakness_count = 0;
};

// One word of the learner's notebook (every word with progress), or a word just rated.
struct NotebookWord {
    std::string vocabulary_id;
    std::string lemma;
    std::string translation;
    int64_t mastery_level = 0;
    int64_t review_count = 0;
    int64_t weakness_count = 0;
    std::optional<std::string> due_at;
    // Unset is a state of its own, distinct from any rating text, including an empty one.
    std::optional<std::string> last_rating;
};

}  // namespace velmora::model

namespace velmora::json {

// The tuple is declared auto because its elements differ in type with the member they point to. As
// it is constexpr, the table is built at compile time, and a wrong member name is a compile error,
// not a failure at run time.
template <>
struct json_fields<model::TeachStep> {
    using R = model::TeachStep;
    static constexpr std::string_view name = "TeachStep";
    static constexpr auto fields = std::tuple{
        field("title", &R::title),
        field("explanation", &R::explanation),
        field("exampleTarget", &R::example_target),
        field("exampleNative", &R::example_native),
    };
};

template <>
struct json_fields<model::CurriculumVocab> {
    using R = model::CurriculumVocab;
    static constexpr std::string_view name = "CurriculumVocab";
    static constexpr auto fields = std::tuple{
        field("lemma", &R::lemma),
        field("translation", &R::translation),
        field("ipa", &R::ipa, Missing::defaulted),
    };
};

// Missing::defaulted suits members that are not std::optional: JSON with only prompt, answer and
// explanation decodes with accept_alternatives as an empty vector.
template <>
struct json_fields<model::GuidedStep> {
    using R = model::GuidedStep;
    static constexpr std::string_view name = "GuidedStep";
    static constexpr auto fields = std::tuple{
        field("prompt", &R::prompt),
        field("answer", &R::answer),
        field("acceptAlternatives", &R::accept_alternatives, Missing::defaulted),
        field("explanation", &R::explanation),
    };
};

template <>
struct json_fields<model::ComprehensionStep> {
    using R = model::ComprehensionStep;
    static constexpr std::string_view name = "ComprehensionStep";
    static constexpr auto fields = std::tuple{
        field("prompt", &R::prompt),
        field("options", &R::options),
        field("answer", &R::answer),
        field("explanation", &R::explanation),
    };
};

template <>
struct json_fields<model::ListeningStep> {
    using R = model::ListeningStep;
    static constexpr std::string_view name = "ListeningStep";
    static constexpr auto fields = std::tuple{
        field("line", &R::line),
        field("question", &R::question),
        field("answer", &R::answer),
        field("acceptAlternatives", &R::accept_alternatives, Missing::defaulted),
    };
};

template <>
struct json_fields<model::ProductionStep> {
    using R = model::ProductionStep;
    static constexpr std::string_view name = "ProductionStep";
    static constexpr auto fields = std::tuple{
        field("prompt", &R::prompt),
        field("targetExample", &R::target_example),
        field("gradingHints", &R::grading_hints, Missing::defaulted),
    };
};

// Comes after the tables of the step and vocabulary records it nests, as those specializations
// must be declared before use. The two marks differ in result: a missing "listening" leaves an
// unset optional, whereas a missing "companionWarmup" leaves an empty string.
template <>
struct json_fields<model::CurriculumLesson> {
    using R = model::CurriculumLesson;
    static constexpr std::string_view name = "CurriculumLesson";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("unitId", &R::unit_id),
        field("unitTitle", &R::unit_title),
        field("cefrLevel", &R::cefr_level),
        field("lessonOrder", &R::lesson_order),
        field("title", &R::title),
        field("goal", &R::goal),
        field("grammarFocus", &R::grammar_focus),
        field("expectedMinutes", &R::expected_minutes),
        field("teach", &R::teach),
        field("vocabulary", &R::vocabulary),
        field("guided", &R::guided),
        field("comprehension", &R::comprehension),
        field("listening", &R::listening, Missing::optional),
        field("production", &R::production),
        field("recap", &R::recap),
        field("companionWarmup", &R::companion_warmup, Missing::defaulted),
        field("companionFollowUp", &R::companion_follow_up, Missing::defaulted),
    };
};

// These keys are part of the stored session text, so renaming one also affects rows already saved.
// Text saved before a field was added lacks its key, so a new field needs a Missing mark that
// copes with that.
template <>
struct json_fields<model::LearningSessionState> {
    using R = model::LearningSessionState;
    static constexpr std::string_view name = "LearningSessionState";
    static constexpr auto fields = std::tuple{
        field("lessonId", &R::lesson_id),
        field("step", &R::step),
        field("correctCount", &R::correct_count),
        field("mistakeCount", &R::mistake_count),
        field("weakWords", &R::weak_words),
        field("lastFeedback", &R::last_feedback, Missing::optional),
        field("lastGuidedAnswer", &R::last_guided_answer, Missing::optional),
        field("lastComprehensionAnswer", &R::last_comprehension_answer, Missing::optional),
        field("lastProductionAnswer", &R::last_production_answer, Missing::optional),
        field("startedAt", &R::started_at),
    };
};

// A single-element tuple keeps the same form as the larger tables, so code that walks the fields
// needs no special case.
template <>
struct json_fields<model::StartLearningSessionRequest> {
    static constexpr std::string_view name = "StartLearningSessionRequest";
    static constexpr auto fields =
        std::tuple{field("lessonId", &model::StartLearningSessionRequest::lesson_id)};
};

// Only the payload may be left out; it then keeps its default, the null that the record describes.
template <>
struct json_fields<model::SubmitLearningTurnRequest> {
    using R = model::SubmitLearningTurnRequest;
    static constexpr std::string_view name = "SubmitLearningTurnRequest";
    static constexpr auto fields = std::tuple{
        field("sessionId", &R::session_id),
        field("action", &R::action),
        field("payload", &R::payload, Missing::defaulted),
    };
};

template <>
struct json_fields<model::RateReviewItemRequest> {
    using R = model::RateReviewItemRequest;
    static constexpr std::string_view name = "RateReviewItemRequest";
    static constexpr auto fields = std::tuple{
        field("vocabularyId", &R::vocabulary_id),
        field("rating", &R::rating),
    };
};

// Although due_at is a std::optional, "dueAt" is listed without Missing::optional, unlike the
// optional members of the lesson and session tables; keep that difference in mind when copying
// lines between tables.
template <>
struct json_fields<model::ReviewQueueItem> {
    using R = model::ReviewQueueItem;
    static constexpr std::string_view name = "ReviewQueueItem";
    static constexpr auto fields = std::tuple{
        field("vocabularyId", &R::vocabulary_id),
        field("lemma", &R::lemma),
        field("translation", &R::translation),
        field("masteryLevel", &R::mastery_level),
        field("dueAt", &R::due_at),
        field("weaknessCount", &R::weakness_count),
    };
};

// As in the review queue's table, the optional members "dueAt" and "lastRating" carry no Missing
// mark.
template <>
struct json_fields<model::NotebookWord> {
    using R = model::NotebookWord;
    static constexpr std::string_view name = "NotebookWord";
    static constexpr auto fields = std::tuple{
        field("vocabularyId", &R::vocabulary_id),
        field("lemma", &R::lemma),
        field("translation", &R::translation),
        field("masteryLevel", &R::mastery_level),
        field("reviewCount", &R::review_count),
        field("weaknessCount", &R::weakness_count),
        field("dueAt", &R::due_at),
        field("lastRating", &R::last_rating),
    };
};

}  // namespace velmora::json
