/*
 * Answers two review commands: listing the words that are due now, and rescheduling one word after
 * the learner rates it. Both open the course first and pass its error on. A rating becomes an
 * index, the index picks a fixed schedule row, and that row fills the change handed to the
 * database; the word is then read back for the reply. The row builders only shape JSON and keep no
 * state.
 */
#include "learning/review.hpp"

#include <array>
#include <chrono>

#include "db/learning_progress.hpp"
#include "learning/answer_check.hpp"
#include "learning/course_opening.hpp"

namespace velmora::learning {
namespace {

// The next due time comes from due_seconds alone; interval_days is passed on beside it and is not
// computed from it. In the first row they agree only roughly, as 28,800 seconds are 8 hours and
// 0.33 days slightly less; 259,200 seconds are exactly 3 days. Change both values of a row
// together.
struct ReviewSchedule {
    int64_t due_seconds;
    double interval_days;
    bool lapse;
};

// By rating index; "hard" counts as a failed recall as well as "again".
constexpr std::array<ReviewSchedule, 4> review_schedule = {{
    {28'800, 0.33, true},
    {64'800, 0.75, true},
    {259'200, 3.0, false},
    {432'000, 5.0, false},
}};

// Null keeps the key in the row, so dueAt is present even for a word with no due time.
json::Json optional_text(const std::optional<std::string>& text) {
    return text ? json::Json(*text) : json::Json(nullptr);
}

}  // namespace

// Stops at the shorter of the two lengths: 3 items with a limit of 5 give 3 rows. A limit of 0, or
// no items, gives an empty array, not null.
json::Json vocabulary_rows_json(std::span<const model::ReviewQueueItem> items, std::size_t limit) {
    json::Json rows = json::Json::array();
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
        const auto& item = items[i];
        rows.push_back({{"vocabularyId", item.vocabulary_id},
                        {"lemma", item.lemma},
                        {"translation", item.translation},
                        {"masteryLevel", item.mastery_level},
                        {"weaknessCount", item.weakness_count}});
    }
    return rows;
}

json::Json notebook_rows_json(std::span<const model::NotebookWord> words) {
    json::Json rows = json::Json::array();
    for (const auto& word : words) {
        rows.push_back({{"vocabularyId", word.vocabulary_id},
                        {"lemma", word.lemma},
                        {"translation", word.translation},
                        {"masteryLevel", word.mastery_level},
                        {"reviewCount", word.review_count},
                        {"weaknessCount", word.weakness_count},
                        {"dueAt", optional_text(word.due_at)}});
    }
    return rows;
}

Result<model::ModeTurnResponse> get_review_queue(const db::Opener& opener, const Clock& clock) {
    auto course = open_course(opener, clock);
    if (!course) return fail(std::move(course.error()));
    auto due = db::list_due_review_items(course->db, now_rfc3339(clock));
    if (!due) return fail(std::move(due.error()));
    model::ModeTurnResponse out;
    // The empty copy is sent with every queue, even one that has items, so the view need not ask
    // again.
    out.ui_state = {
        {"kind", "review-queue"},
        {"items", model::to_value(*due)},
        {"emptyCopy",
         "No review cards are due yet. Finish a lesson and new words will start coming back on "
         "schedule."},
    };
    // Both endings start with a colon because the companion's name is put straight in front.
    const std::string sentence =
        due->empty() ? ": nothing is due right now, which means the next useful move is a fresh "
                       "lesson."
                     : ": these words are due because they need another touch before they fade.";
    out.assistant_feedback =
        model::ModeFeedback{course->settings.companion_name + sentence, course->mode_status, {}};
    out.mode_status = course->mode_status;
    return out;
}

Result<model::ModeTurnResponse> rate_review_item(const db::Opener& opener,
                                                 const model::RateReviewItemRequest& request,
                                                 const Clock& clock) {
    auto course = open_course(opener, clock);
    if (!course) return fail(std::move(course.error()));
    // The index picks a table row without a range check, so it has to lie within 0 to 3.
    const int64_t index = parse_review_rating(request.rating);
    const ReviewSchedule& plan = review_schedule[static_cast<std::size_t>(index)];
    db::ReviewRatingChange change;
    change.vocabulary_id = request.vocabulary_id;
    change.now = now_rfc3339(clock);
    // Counted from the moment of rating, not from the earlier due time: index 0 at 10:00 falls due
    // at 18:00 the same day.
    change.due_at = time::format_rfc3339(clock() + std::chrono::seconds(plan.due_seconds));
    change.rating_label = std::string(rating_label(index));
    change.rating_index = index;
    change.lapse = plan.lapse;
    change.interval_days = plan.interval_days;
    if (auto ok = db::rate_word_progress(course->db, change); !ok) {
        return fail(std::move(ok.error()));
    }
    // Read again after the write so that the reply shows the stored row. A failed read and an
    // absent word give the same message.
    auto word = db::load_notebook_word(course->db, request.vocabulary_id);
    if (!word || !*word) return fail("Could not load vocabulary item");
    model::ModeTurnResponse out;
    out.ui_state = {
        {"kind", "review-rating"},
        {"item", model::to_value(**word)},
        {"rating", change.rating_label},
    };
    out.assistant_feedback =
        model::ModeFeedback{course->settings.companion_name + ": noted. `" + (*word)->lemma +
                                "` will come back at a pace that matches how it felt just now.",
                            course->mode_status,
                            {}};
    out.mode_status = course->mode_status;
    return out;
}

}  // namespace velmora::learning
