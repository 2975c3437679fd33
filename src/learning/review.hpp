#pragma once

// Spaced review of the course's words: the queue of due words and the rating that reschedules
// one of them, with the compact rows the dashboard shows.

#include <cstddef>
#include <span>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/opener.hpp"
#include "learning/clock.hpp"
#include "model/learning.hpp"
#include "model/modes.hpp"

namespace velmora::learning {

// Review rows (no due time) for the first `limit` items.
json::Json vocabulary_rows_json(std::span<const model::ReviewQueueItem> items, std::size_t limit);

// Notebook rows (no last rating), one per word.
json::Json notebook_rows_json(std::span<const model::NotebookWord> words);

Result<model::ModeTurnResponse> get_review_queue(const db::Opener& opener, const Clock& clock);

Result<model::ModeTurnResponse> rate_review_item(const db::Opener& opener,
                                                 const model::RateReviewItemRequest& request,
                                                 const Clock& clock);

}  // namespace velmora::learning
