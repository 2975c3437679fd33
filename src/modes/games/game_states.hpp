/*
 * Defines what a game remembers between two turns. A turn reads the stored text into one of these
 * structs, changes it in memory and writes the state back, so a member without an entry in its
 * `json_fields` list would not survive the turn. The answer structs are nested in their game's
 * state and have lists of their own, because the state's list names only the vector that holds
 * them.
 */
#pragma once

// The stored states of the three games, with their JSON forms (written as generic values into
// `session_state_json`, read back strictly with `read_stored_record`).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::modes::games {

struct CloserCardsAnswer {
    std::string prompt_id;
    std::string prompt;
    std::string level;
    std::string answer;
    std::string feedback;
};

struct CloserCardsState {
    uint64_t prompt_index = 0;
    std::string phase;
    uint64_t skipped = 0;
    std::vector<CloserCardsAnswer> answers;
};

// Keeps the texts themselves, not indexes into the question bank, so a recorded answer can be
// shown without looking its question up. `correct` is stored as it was scored and is not worked
// out again from the two texts.
struct TriviaAnswerState {
    std::string question_id;
    std::string topic;
    std::string selected;
    std::string correct_answer;
    bool correct = false;
};

struct TriviaTrailState {
    // Zero-based position in `trivia_bank`; a value at or past the bank's size means there is no
    // current question.
    uint64_t question_index = 0;
    // "question" while an answer is awaited, "result" once one is scored; moving on is refused in
    // any phase but "result".
    std::string phase;
    int64_t score = 0;
    // Right answers in a row; a wrong one sets it back to 0 while `score` keeps its value.
    int64_t streak = 0;
    int64_t hint_tokens = 0;
    int64_t used_hints = 0;
    // Set once the current question's hint is shown. Its presence also blocks a second hint for
    // that question, so it has to be cleared when the next one starts.
    std::optional<std::string> revealed_hint;
    std::vector<TriviaAnswerState> answers;
    std::optional<std::string> selected_answer;
};

struct WordLadderState {
    std::string current_word;
    std::vector<std::string> history;
    bool hint_used = false;
    std::string status;
    std::string companion_note;
    bool completed = false;
};

Result<CloserCardsState> closer_cards_state_from_json(std::string_view text);
Result<TriviaTrailState> trivia_trail_state_from_json(std::string_view text);
Result<WordLadderState> word_ladder_state_from_json(std::string_view text);

}  // namespace velmora::modes::games

namespace velmora::json {

template <>
struct json_fields<modes::games::CloserCardsAnswer> {
    using R = modes::games::CloserCardsAnswer;
    static constexpr std::string_view name = "CloserCardsAnswer";
    static constexpr auto fields = std::tuple{
        field("promptId", &R::prompt_id), field("prompt", &R::prompt),
        field("level", &R::level),        field("answer", &R::answer),
        field("feedback", &R::feedback),
    };
};

template <>
struct json_fields<modes::games::CloserCardsState> {
    using R = modes::games::CloserCardsState;
    static constexpr std::string_view name = "CloserCardsState";
    static constexpr auto fields = std::tuple{
        field("promptIndex", &R::prompt_index),
        field("phase", &R::phase),
        field("skipped", &R::skipped),
        field("answers", &R::answers),
    };
};

template <>
struct json_fields<modes::games::TriviaAnswerState> {
    using R = modes::games::TriviaAnswerState;
    static constexpr std::string_view name = "TriviaAnswerState";
    static constexpr auto fields = std::tuple{
        field("questionId", &R::question_id), field("topic", &R::topic),
        field("selected", &R::selected),      field("correctAnswer", &R::correct_answer),
        field("correct", &R::correct),
    };
};

template <>
struct json_fields<modes::games::TriviaTrailState> {
    using R = modes::games::TriviaTrailState;
    static constexpr std::string_view name = "TriviaTrailState";
    // Only the two `std::optional` members are marked `Missing::optional`; a new key without that
    // mark has to be weighed against sessions stored before it existed.
    static constexpr auto fields = std::tuple{
        field("questionIndex", &R::question_index),
        field("phase", &R::phase),
        field("score", &R::score),
        field("streak", &R::streak),
        field("hintTokens", &R::hint_tokens),
        field("usedHints", &R::used_hints),
        field("revealedHint", &R::revealed_hint, Missing::optional),
        field("answers", &R::answers),
        field("selectedAnswer", &R::selected_answer, Missing::optional),
    };
};

template <>
struct json_fields<modes::games::WordLadderState> {
    using R = modes::games::WordLadderState;
    static constexpr std::string_view name = "WordLadderState";
    static constexpr auto fields = std::tuple{
        field("currentWord", &R::current_word),     field("history", &R::history),
        field("hintUsed", &R::hint_used),           field("status", &R::status),
        field("companionNote", &R::companion_note), field("completed", &R::completed),
    };
};

}  // namespace velmora::json
