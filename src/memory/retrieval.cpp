#include "memory/retrieval.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "db/memory_reads.hpp"
#include "memory/memory_block.hpp"
#include "memory/vector_cache.hpp"

namespace velmora::memory {

namespace {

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

template <class Record>
std::vector<Record> rank_by_position(std::vector<Record> records, const SimilarityMap& similarity,
                                     std::size_t n) {
    struct Scored {
        float score;
        std::size_t position;
    };
    std::vector<Scored> scored;
    scored.reserve(records.size());
    const float span = 3.0f * static_cast<float>(n);
    for (std::size_t r = 0; r < records.size(); ++r) {
        auto it = similarity.find(records[r].id);
        const float sim = it == similarity.end() ? 0.0f : it->second;
        scored.push_back({sim * 0.6f + (1.0f - static_cast<float>(r) / span) * 0.4f, r});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    std::vector<Record> out;
    for (std::size_t i = 0; i < scored.size() && i < n; ++i) {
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
    if (a.exact != b.exact) return a.exact > b.exact;
    return a.position < b.position;
}

struct Seen {
    float blended;
    float score;
    std::string_view created_at;
    double exact;
    std::size_t position;
};

struct Kept {
    float blended;
    float score;
    std::string created_at;
    double exact;
    std::size_t position;
    std::string id;
    std::string content;
};

// The first `n` of blend_memory_scores over load_ranked_episodes, from one pass that copies
// only the episodes that are among the best so far. None when the pass cannot stand in for
// that pair, which then tells the error.
std::optional<std::vector<model::MemoryEpisode>> best_episodes(db::Connection& db,
                                                               const VectorScores& similarity,
                                                               std::size_t n) {
    std::vector<Kept> best;  // best first
    best.reserve(n + 1);
    std::size_t position = 0;
    // The blend only grows with the similarity, so an episode that would not make the list even
    // with the highest similarity of any vector (or the 0 of none) needs no lookup.
    const float highest = std::max(similarity.highest(), 0.0f);
    const bool read = db::scan_episode_scores(db, [&](const db::EpisodeScoreView& row) {
        const float score = static_cast<float>(row.score);
        const std::size_t at_position = position++;
        if (best.size() == n) {
            const Seen bound{score * 0.45f + highest * 0.55f, score, row.created_at, row.score,
                             at_position};
            if (!ranks_before(bound, best.back())) return;
        }
        const float sim = similarity.find(row.id).value_or(0.0f);
        const Seen seen{score * 0.45f + sim * 0.55f, score, row.created_at, row.score, at_position};
        if (best.size() == n && !ranks_before(seen, best.back())) return;
        auto at = std::find_if(best.begin(), best.end(),
                               [&](const Kept& kept) { return ranks_before(seen, kept); });
        best.insert(at, Kept{seen.blended, seen.score, std::string(row.created_at), row.score,
                             seen.position, std::string(row.id), std::string(row.content)});
        if (best.size() > n) best.pop_back();
    });
    if (!read) return std::nullopt;
    std::vector<model::MemoryEpisode> episodes;
    episodes.reserve(best.size());
    for (auto& kept : best) {
        episodes.push_back(
            {std::move(kept.id), std::move(kept.content), std::move(kept.created_at)});
    }
    return episodes;
}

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
    const int64_t k = std::max<int64_t>(retrieval_count, 1);
    return {recall_cue ? std::min<int64_t>(k, 12) + 3 : std::min<int64_t>(k, 15),
            std::min<int64_t>(k, 6), std::min<int64_t>(k, 4), std::min<int64_t>(k, 4)};
}

bool has_recall_cue(std::string_view text) {
    const std::string lowered = text::unicode_lower(text::to_valid_utf8(text));
    return std::ranges::any_of(
        recall_cues, [&](std::string_view cue) { return lowered.find(cue) != std::string::npos; });
}

std::vector<EpisodeCandidate> blend_memory_scores(std::vector<model::RankedEpisode> episodes,
                                                  const SimilarityMap& similarity) {
    std::vector<EpisodeCandidate> candidates;
    candidates.reserve(episodes.size());
    for (auto& episode : episodes) {
        auto it = similarity.find(episode.id);
        const float sim = it == similarity.end() ? 0.0f : it->second;
        const float blended = episode.score * 0.45f + sim * 0.55f;
        candidates.push_back({std::move(episode), blended});
    }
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

std::vector<model::SemanticFact> rank_memory_candidates(std::vector<model::SemanticFact> facts,
                                                        const SimilarityMap& similarity,
                                                        std::size_t n) {
    return rank_by_position(std::move(facts), similarity, n);
}

std::vector<model::RelationshipEvent> rank_event_candidates(
    std::vector<model::RelationshipEvent> events, const SimilarityMap& similarity, std::size_t n) {
    return rank_by_position(std::move(events), similarity, n);
}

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
    db::bump_episode_recall(db, ids_of(episodes));
    return finish_block(db, display_name, episodes, *facts, *preferences, *events, *state);
}

Result<std::string> retrieve_memories(db::Connection& db, std::string_view display_name,
                                      const model::SettingsPayload& settings,
                                      const std::optional<std::string>& query_text,
                                      std::span<const float> query_vector) {
    const VectorScores episode_scores = score_memory_vectors(db, query_vector, "episode");
    if (episode_scores.empty()) {
        return build_memory_context(db, display_name, settings, query_text);
    }
    const MemoryBudgets budget =
        memory_budgets(settings.memory_retrieval_count, cue_of(query_text));
    const SimilarityMap fact_map = load_memory_vectors(db, query_vector, "semantic_fact");
    const SimilarityMap event_map = load_memory_vectors(db, query_vector, "relationship_event");

    auto best = best_episodes(db, episode_scores, static_cast<std::size_t>(budget.episodes));
    if (!best) {
        auto ranked = db::load_ranked_episodes(db);
        if (!ranked) return fail(std::move(ranked.error()));
        best.emplace();
        for (auto& candidate : blend_memory_scores(std::move(*ranked), episode_scores.to_map())) {
            if (static_cast<int64_t>(best->size()) >= budget.episodes) break;
            best->push_back(to_episode(std::move(candidate.episode)));
        }
    }
    const std::vector<model::MemoryEpisode> episodes = std::move(*best);
    if (episodes.empty()) return build_memory_context(db, display_name, settings, query_text);
    db::bump_episode_recall(db, ids_of(episodes));

    auto state = db::load_relationship_state(db);
    if (!state) return fail(std::move(state.error()));
    auto facts = db::load_ranked_facts(db, 3 * budget.facts);
    if (!facts) return fail(std::move(facts.error()));
    auto chosen_facts =
        rank_memory_candidates(std::move(*facts), fact_map, static_cast<std::size_t>(budget.facts));
    auto preferences = db::load_ranked_preferences(db, budget.preferences);
    if (!preferences) return fail(std::move(preferences.error()));
    auto events = db::load_ranked_relationship_events(db, 3 * budget.events);
    if (!events) return fail(std::move(events.error()));
    auto chosen_events = rank_event_candidates(std::move(*events), event_map,
                                               static_cast<std::size_t>(budget.events));
    return finish_block(db, display_name, episodes, chosen_facts, *preferences, chosen_events,
                        *state);
}

}  // namespace velmora::memory
