/*
 * Chooses the memories for the system prompt and passes them on to format_memory_block.
 * retrieve_memories scores the stored vectors against the query; when no episode has a score it
 * hands over to build_memory_context, which keeps the database's own ranking. Otherwise
 * best_episodes picks the episodes in one pruning pass, with blend_memory_scores over all rows as
 * the fallback, and facts and events are ranked again from a pool three times their budget. The
 * two episode routes must order alike, so a change to the blend or the tie-breaks of one has to be
 * made in the other.
 */
#include "memory/retrieval.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/text.hpp"
#include "db/memory_reads.hpp"
#include "memory/memory_block.hpp"
#include "memory/vector_cache.hpp"

namespace velmora::memory {

namespace {

// Must be lower case, since has_recall_cue lowers the text before it searches for them.
constexpr std::string_view recall_cues[] = {
    "remember when",  "last time",       "before",         "you said",         "i told you",
    "as i mentioned", "do you remember", "did i tell you", "have i mentioned",
};

bool cue_of(const std::optional<std::string>& query_text) {
    return query_text && has_recall_cue(*query_text);
}

std::vector<std::string> ids_of(const std::vector<model::MemoryEpisode>& episodes) {
    std::vector<std::string> ids;
    ids.reserve(episodes.size());
    for (const auto& e : episodes) ids.push_back(e.id);
    return ids;
}

model::MemoryEpisode to_episode(model::RankedEpisode ranked) {
    return {std::move(ranked.id), std::move(ranked.content), std::move(ranked.created_at)};
}

// Expects the records best first, as the database ranks them, and mixes that place (weight 0.4)
// with the similarity (weight 0.6). A record without a similarity counts as 0 there and can still
// win by its place.
template <class Record>
std::vector<Record> rank_by_position(std::vector<Record> records, const SimilarityMap& similarity,
                                     std::size_t n) {
    struct Scored {
        float score;
        std::size_t position;
    };
    std::vector<Scored> scored;
    scored.reserve(records.size());
    // Matches the pool of 3 * n records that retrieve_memories loads, so the place term falls from
    // 1 towards 0 without reaching it. With n = 4 the span is 12: row 0 without a vector scores
    // 0.4, and row 6 with similarity 0.5 scores 0.3 + 0.2 = 0.5 and passes it.
    const float span = 3.0f * static_cast<float>(n);
    for (std::size_t r = 0; r < records.size(); ++r) {
        auto it = similarity.find(records[r].id);
        const float sim = it == similarity.end() ? 0.0f : it->second;
        scored.push_back({sim * 0.6f + (1.0f - static_cast<float>(r) / span) * 0.4f, r});
    }
    // Stable, so records with equal scores keep the order of the database.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    std::vector<Record> out;
    for (std::size_t i = 0; i < scored.size() && i < n; ++i) {
        // Each position occurs once in the scored list, so no record is moved from twice.
        out.push_back(std::move(records[scored[i].position]));
    }
    return out;
}

// Orders as blend_memory_scores does, ties then falling to the SQL order it is given: the exact
// score, then the row's place (the time's tie-break there decides nothing once the texts of
// the times are equal).
template <class A, class B>
bool ranks_before(const A& a, const B& b) {
    if (a.blended != b.blended) return a.blended > b.blended;
    if (a.score != b.score) return a.score > b.score;
    if (a.created_at != b.created_at) return std::string_view(a.created_at) > b.created_at;
    // The score is a double narrowed to float, so 0.5 and 0.5000000001 look equal above; the
    // double still tells them apart.
    if (a.exact != b.exact) return a.exact > b.exact;
    // Positions are unique, so no two rows tie completely and the unstable std::sort in
    // best_episodes has just one possible result.
    return a.position < b.position;
}

// The sort key of one candidate. Its time is a view into the candidate's own string, so the
// candidates must stay unchanged until sorting is done.
struct Seen {
    float blended;
    float score;
    std::string_view created_at;
    double exact;
    std::size_t position;
};

// The blend of a base score and a similarity, in one place so that every caller rounds it alike:
// it never falls as the similarity grows, which lets bounds on a similarity bound the blend.
[[gnu::noinline]] float blend(float score, float similarity) {
    // For example, a score of 0.8 without a vector gives 0.36, and a score of 0.2 with similarity
    // 0.6 gives 0.09 + 0.33 = 0.42, so a close match overtakes a row that ranks higher by itself.
    return score * 0.45f + similarity * 0.55f;
}

// An episode that may still be among the best. It owns copies of the row's texts, because it is
// used after the scan has moved on.
struct Candidate {
    float low;   // the blend with the lowest similarity the bounds allow
    float high;  // and with the highest
    float score;
    std::string created_at;
    double exact;
    std::size_t position;
    std::string id;
    std::string content;
    bool has_vector;
};

// The first `n` of blend_memory_scores over load_ranked_episodes, from one pass that copies only
// the episodes that could still be among the best: one is left out when `n` others certainly
// blend higher, whatever their exact similarities within the bounds. The exact similarities of
// those kept are then read, so the choice equals exact scoring over every row. None when the
// pass cannot stand in for that pair, which then tells the error.
std::optional<std::vector<model::MemoryEpisode>> best_episodes(db::Connection& db,
                                                               const VectorScores& similarity,
                                                               std::size_t n) {
    if (n == 0) return std::vector<model::MemoryEpisode>{};
    std::vector<Candidate> kept;
    // The `n` greatest lower blends so far, least first: what a candidate must reach.
    std::vector<float> lows;
    lows.reserve(n + 1);
    // The heap is ordered so that its front is the least of the n lower blends. Until n are known
    // the threshold is minus infinity and nothing can be turned away.
    auto threshold = [&] {
        return lows.size() < n ? -std::numeric_limits<float>::infinity() : lows.front();
    };
    // Pruning waits until the list has doubled since the last time, with 64 as the floor: 50
    // survivors set the next prune beyond 100, 10 survivors beyond 64. This keeps the repeated
    // sweeps cheap over a long scan.
    std::size_t pruned_at = 64;
    auto prune = [&] {
        const float least = threshold();
        // Strictly less: a candidate whose upper blend equals the threshold may tie with the last
        // place and win by score or time.
        std::erase_if(kept, [&](const Candidate& c) { return c.high < least; });
        pruned_at = std::max<std::size_t>(64, 2 * kept.size());
    };
    std::size_t position = 0;
    // Rows without a vector count as similarity 0, so if every vector were negative, the highest
    // of them alone would be too low a bound for those rows.
    const float highest = std::max(similarity.highest(), 0.0f);
    const bool read = db::scan_episode_scores(db, [&](const db::EpisodeScoreView& row) {
        const float score = static_cast<float>(row.score);
        // Counted before any early return, so rows that are turned away also take a number and the
        // position stays the row's place in the scan.
        const std::size_t at_position = position++;
        // Even the highest similarity of any vector (or the 0 of none) would not reach it.
        if (blend(score, highest) < threshold()) return;
        const auto bounds = similarity.find(row.id);
        const SimilarityBounds sim = bounds.value_or(SimilarityBounds{});
        const float low = blend(score, sim.low);
        const float high = blend(score, sim.high);
        // The second test uses the row's own bounds, which can be tighter than the overall
        // highest, and it comes before the texts are copied.
        if (high < threshold()) return;
        kept.push_back({low, high, score, std::string(row.created_at), row.score, at_position,
                        std::string(row.id), std::string(row.content), bounds.has_value()});
        // With n = 2 and lower blends 0.4 and 0.6, a new 0.5 pushes out the 0.4. The threshold
        // rises to 0.5, and whatever cannot reach that is dropped at the next prune.
        if (lows.size() < n || low > lows.front()) {
            lows.push_back(low);
            std::push_heap(lows.begin(), lows.end(), std::greater<>());
            if (lows.size() > n) {
                std::pop_heap(lows.begin(), lows.end(), std::greater<>());
                lows.pop_back();
            }
        }
        if (kept.size() > pruned_at) prune();
    });
    // A scan that failed midway may have missed better rows, so what it gathered is thrown away
    // and the caller loads everything instead.
    if (!read) return std::nullopt;
    // Early candidates were let in against a lower threshold; this last sweep holds them to the
    // final one, so fewer exact similarities have to be read.
    prune();

    std::vector<std::string> unsure;
    for (const auto& c : kept) {
        // When both bounds blend to the same float, the exact similarity between them must give
        // that float too, so reading it is skipped.
        if (c.has_vector && c.low != c.high) unsure.push_back(c.id);
    }
    const SimilarityMap exact = similarity.exact(db, unsure);
    std::vector<Seen> seen;
    seen.reserve(kept.size());
    for (const auto& c : kept) {
        float blended = c.low;
        if (c.has_vector && c.low != c.high) {
            auto it = exact.find(c.id);
            // A vector that the exact reading does not return counts as similarity 0, as in
            // blend_memory_scores.
            blended = blend(c.score, it == exact.end() ? 0.0f : it->second);
        }
        seen.push_back({blended, c.score, c.created_at, c.exact, c.position});
    }
    // Indexes are sorted instead of the candidates, because moving those would upset the time
    // views held in the sort keys.
    std::vector<std::size_t> order(kept.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ranks_before(seen[a], seen[b]); });
    std::vector<model::MemoryEpisode> episodes;
    episodes.reserve(std::min(n, order.size()));
    for (std::size_t i = 0; i < order.size() && i < n; ++i) {
        // The texts may be moved out now: the order is settled and the views into them are no
        // longer read.
        Candidate& c = kept[order[i]];
        episodes.push_back({std::move(c.id), std::move(c.content), std::move(c.created_at)});
    }
    return episodes;
}

template <class Record>
std::vector<std::string> ids_of_records(const std::vector<Record>& records) {
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

// Both routes end here, so the learning line is read in one place and is added whichever way the
// memories were chosen.
Result<std::string> finish_block(db::Connection& db, std::string_view display_name,
                                 const std::vector<model::MemoryEpisode>& episodes,
                                 const std::vector<model::SemanticFact>& facts,
                                 const std::vector<model::ProceduralPreference>& preferences,
                                 const std::vector<model::RelationshipEvent>& events,
                                 const model::RelationshipState& state) {
    return format_memory_block(display_name, episodes, facts, preferences, events, state,
                               format_learning_progress(db));
}

}  // namespace

MemoryBudgets memory_budgets(int64_t retrieval_count, bool recall_cue) {
    // A count of 0 or less is treated as 1, so every budget is at least 1. A count of 5 makes the
    // first budget 5, or 8 with a recall cue; a count of 20 makes it 15 either way, and the others
    // 6, 4 and 4.
    const int64_t k = std::max<int64_t>(retrieval_count, 1);
    return {recall_cue ? std::min<int64_t>(k, 12) + 3 : std::min<int64_t>(k, 15),
            std::min<int64_t>(k, 6), std::min<int64_t>(k, 4), std::min<int64_t>(k, 4)};
}

bool has_recall_cue(std::string_view text) {
    // Invalid bytes are repaired before lowering. The search is by substring, so "beforehand" also
    // counts as a cue through "before".
    const std::string lowered = text::unicode_lower(text::to_valid_utf8(text));
    return std::ranges::any_of(
        recall_cues, [&](std::string_view cue) { return lowered.find(cue) != std::string::npos; });
}

// Scores every episode it is given, with similarity 0 for those not in the map. best_episodes must
// give the same first n as this does over the full list.
std::vector<EpisodeCandidate> blend_memory_scores(std::vector<model::RankedEpisode> episodes,
                                                  const SimilarityMap& similarity) {
    std::vector<EpisodeCandidate> candidates;
    candidates.reserve(episodes.size());
    for (auto& episode : episodes) {
        auto it = similarity.find(episode.id);
        const float sim = it == similarity.end() ? 0.0f : it->second;
        const float blended = blend(episode.score, sim);
        // The episode is moved only after its id and score have been read above.
        candidates.push_back({std::move(episode), blended});
    }
    // Stable, so rows equal in blend, score and time keep the order they came in; ranks_before
    // reproduces this with the exact score and the position.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const EpisodeCandidate& a, const EpisodeCandidate& b) {
                         if (a.blended != b.blended) return a.blended > b.blended;
                         if (a.episode.score != b.episode.score) {
                             return a.episode.score > b.episode.score;
                         }
                         return a.episode.created_at > b.episode.created_at;
                     });
    return candidates;
}

// The facts must come in database order, best first, because their index is part of the score.
std::vector<model::SemanticFact> rank_memory_candidates(std::vector<model::SemanticFact> facts,
                                                        const SimilarityMap& similarity,
                                                        std::size_t n) {
    return rank_by_position(std::move(facts), similarity, n);
}

std::vector<model::RelationshipEvent> rank_event_candidates(
    std::vector<model::RelationshipEvent> events, const SimilarityMap& similarity, std::size_t n) {
    return rank_by_position(std::move(events), similarity, n);
}

// The route without vectors: every kind of memory is taken in the database's order, and the query
// text matters only for the recall cue that sets the budgets.
Result<std::string> build_memory_context(db::Connection& db, std::string_view display_name,
                                         const model::SettingsPayload& settings,
                                         const std::optional<std::string>& query_text) {
    const MemoryBudgets budget =
        memory_budgets(settings.memory_retrieval_count, cue_of(query_text));
    auto state = db::load_relationship_state(db);
    if (!state) return fail(std::move(state.error()));
    auto facts = db::load_ranked_facts(db, budget.facts);
    if (!facts) return fail(std::move(facts.error()));
    auto preferences = db::load_ranked_preferences(db, budget.preferences);
    if (!preferences) return fail(std::move(preferences.error()));
    auto events = db::load_ranked_relationship_events(db, budget.events);
    if (!events) return fail(std::move(events.error()));
    auto ranked = db::load_ranked_episodes(db);
    if (!ranked) return fail(std::move(ranked.error()));

    std::vector<model::MemoryEpisode> episodes;
    for (auto& e : *ranked) {
        if (static_cast<int64_t>(episodes.size()) >= budget.episodes) break;
        episodes.push_back(to_episode(std::move(e)));
    }
    // Reached only when all the loads above have succeeded, so a failed call does not count the
    // episodes as recalled.
    db::bump_episode_recall(db, ids_of(episodes));
    return finish_block(db, display_name, episodes, *facts, *preferences, *events, *state);
}

Result<std::string> retrieve_memories(db::Connection& db, std::string_view display_name,
                                      const model::SettingsPayload& settings,
                                      const std::optional<std::string>& query_text,
                                      std::span<const float> query_vector) {
    const VectorScores episode_scores = score_memory_vectors(db, query_vector, "episode");
    // With no episode scores there is nothing to blend, so the database's ranking decides for
    // facts and events too.
    if (episode_scores.empty()) {
        return build_memory_context(db, display_name, settings, query_text);
    }
    const MemoryBudgets budget =
        memory_budgets(settings.memory_retrieval_count, cue_of(query_text));
    const VectorScores fact_scores = score_memory_vectors(db, query_vector, "semantic_fact");
    const VectorScores event_scores = score_memory_vectors(db, query_vector, "relationship_event");

    auto best = best_episodes(db, episode_scores, static_cast<std::size_t>(budget.episodes));
    // The pass gives no reason for its failure. Loading all rows either yields the same choice by
    // full scoring or brings an error that can be returned.
    if (!best) {
        auto ranked = db::load_ranked_episodes(db);
        if (!ranked) return fail(std::move(ranked.error()));
        best.emplace();
        for (auto& candidate :
             blend_memory_scores(std::move(*ranked), episode_scores.exact_all(db))) {
            if (static_cast<int64_t>(best->size()) >= budget.episodes) break;
            best->push_back(to_episode(std::move(candidate.episode)));
        }
    }
    const std::vector<model::MemoryEpisode> episodes = std::move(*best);
    // Comes before the recall bump, since build_memory_context chooses its own episodes and bumps
    // those.
    if (episodes.empty()) return build_memory_context(db, display_name, settings, query_text);
    db::bump_episode_recall(db, ids_of(episodes));

    auto state = db::load_relationship_state(db);
    if (!state) return fail(std::move(state.error()));
    // A pool of three times the budget lets a fact that ranks low by itself rise when it is close
    // to the query. The span in rank_by_position assumes this factor, so the two must change
    // together.
    auto facts = db::load_ranked_facts(db, 3 * budget.facts);
    if (!facts) return fail(std::move(facts.error()));
    // Only these few are ranked by similarity: their exact scores alone are read.
    const SimilarityMap fact_map = fact_scores.exact(db, ids_of_records(*facts));
    auto chosen_facts =
        rank_memory_candidates(std::move(*facts), fact_map, static_cast<std::size_t>(budget.facts));
    // Preferences have no similarity step; they are taken in database order up to their budget.
    auto preferences = db::load_ranked_preferences(db, budget.preferences);
    if (!preferences) return fail(std::move(preferences.error()));
    // The same threefold pool as for the facts: a budget of 4 loads up to 12 events, of which the
    // best 4 are kept.
    auto events = db::load_ranked_relationship_events(db, 3 * budget.events);
    if (!events) return fail(std::move(events.error()));
    // The ids are copied out here, before the events themselves are moved into the ranking.
    const SimilarityMap event_map = event_scores.exact(db, ids_of_records(*events));
    auto chosen_events = rank_event_candidates(std::move(*events), event_map,
                                               static_cast<std::size_t>(budget.events));
    return finish_block(db, display_name, episodes, chosen_facts, *preferences, chosen_events,
                        *state);
}

}  // namespace velmora::memory
