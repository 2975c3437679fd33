/*
 * Writes, prunes and deletes the rows of long-term memory and keeps the single relationship state
 * row, id 1. Inserts make their own ids, and facts and preferences are rewritten in place when
 * their key is already known. Deleting an episode, fact or relationship event also removes its
 * rows in `memory_vectors`, so no embedding outlives its item. Only the full wipe opens a
 * transaction here; the other functions run their statements one after another, so a later failure
 * does not undo the earlier ones unless the caller holds a transaction.
 */
#include "db/memory_writes.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/columns.hpp"
#include "db/sql.hpp"

namespace velmora::db {
namespace {

// Brings a score into 0 to 1 before it is stored: 1.7 becomes 1.0 and -0.2 becomes 0.0.
double unit_clamp(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// Both statements take the same id as ?1. The item goes first: `upsert_memory_vector` writes only
// while the item exists, so an embedding that finishes between the two deletes cannot leave a new
// vector behind. An id that matches nothing is a success.
Result<void> delete_with_vectors(Connection& db, std::string_view item_sql,
                                 std::string_view vector_sql, std::string_view id) {
    if (auto ok = execute(db, item_sql, id); !ok) return ok;
    return execute(db, vector_sql, id);
}

}  // namespace

// Answers the new id, or an empty optional when nothing was written because the summary is blank
// or repeats a chat episode of the last three days. Only a failed insert is an error.
Result<std::optional<std::string>> insert_episode_deduplicated(Connection& db,
                                                               std::string_view summary,
                                                               std::string_view emotion,
                                                               int32_t importance) {
    const auto trimmed = text::trim(summary);
    // The lowered form serves the comparison alone; the row stores the trimmed summary in its own
    // case. A stored "Likes Tea" therefore blocks " likes tea " for three days.
    const std::string key = text::unicode_lower(text::to_valid_utf8(trimmed));
    if (key.empty()) return std::optional<std::string>{};

    // A failed count is taken as no duplicate: losing an episode is worse than a repeat.
    if (auto count = prepare(db,
                             "SELECT COUNT(*) FROM episodes WHERE lower(trim(summary)) = ?1 "
                             "AND domain = 'chat' "
                             "AND datetime(created_at) > datetime('now', '-3 day')",
                             key)) {
        if (auto row = count->step(); row && *row) {
            if (auto n = read_int64(*count, 0); n && *n > 0) return std::optional<std::string>{};
        }
    }

    std::string id = ids::new_uuid_v4();
    // 140 is stored as 100 and -5 as 0. The value decides how long the episode lives, since
    // `prune_old_episodes` spares those of 80 and above.
    const int64_t clamped = std::clamp<int64_t>(importance, 0, 100);
    if (auto ok = execute(db,
                          "INSERT INTO episodes (id, summary, emotion, importance, domain, "
                          "created_at) VALUES (?1, ?2, ?3, ?4, 'chat', CURRENT_TIMESTAMP)",
                          id, trimmed, text::trim(emotion), clamped);
        !ok) {
        return fail(std::move(ok.error()));
    }
    return std::optional<std::string>(std::move(id));
}

// Finds the row for the key, compares it with the new fact, then either confirms or rewrites it.
// The id of a known fact stays the same in both cases, so vectors that refer to it by source id
// keep their item.
Result<std::string> upsert_semantic_fact(Connection& db, std::string_view fact_key,
                                         std::string_view fact_value, std::string_view category,
                                         double confidence) {
    const std::string now = time::now_rfc3339();

    std::string id;
    {
        // A key may have several rows; the one updated last is taken and the others stay
        // untouched. datetime() brings differing time formats to one form before they are ordered.
        auto lookup = prepare(db,
                              "SELECT id FROM semantic_facts WHERE fact_key = ?1 "
                              "ORDER BY datetime(updated_at) DESC LIMIT 1",
                              fact_key);
        if (!lookup) return fail(std::move(lookup.error()));
        auto row = lookup->step();
        if (!row) return fail(std::move(row.error()));
        if (*row) {
            auto stored = read_text(*lookup, 0);
            if (!stored) return fail(std::move(stored.error()));
            id = std::move(*stored);
        } else {
            // A new id finds no row in the next query, so `same` stays false and the insert below
            // runs.
            id = ids::new_uuid_v4();
        }
    }

    bool same = false;
    {
        auto current =
            prepare(db, "SELECT fact_value, category FROM semantic_facts WHERE id = ?1", id);
        if (!current) return fail(std::move(current.error()));
        auto row = current->step();
        if (!row) return fail(std::move(row.error()));
        if (*row) {
            RowReader r(*current);
            const auto stored_value = r.text();
            const auto stored_category = r.text();
            if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
            // Outer blanks do not count as a change, but case does: "Tea " confirms "Tea", while
            // "tea" rewrites it.
            same = text::trim(stored_value) == text::trim(fact_value) &&
                   text::trim(stored_category) == text::trim(category);
        }
    }

    // A repeat confirms the fact and can only raise its confidence: 0.7 stored and 0.5 given stays
    // 0.7. The stored value and category are left as they are.
    if (same) {
        if (auto ok = execute(db,
                              "UPDATE semantic_facts SET confidence = MAX(confidence, ?2), "
                              "conflict_state = 'active', last_confirmed_at = ?3, updated_at = ?3 "
                              "WHERE id = ?1",
                              id, confidence, now);
            !ok) {
            return fail(std::move(ok.error()));
        }
        return id;
    }
    // The conflict is on `id`, not on `fact_key`, so it is the lookup above that leads a known key
    // to its old row. A changed value takes the new confidence even when it is lower, 0.5 after
    // 0.7, because the old one spoke for another value. `created_at` is absent from the update
    // list, so a rewritten fact keeps its first time.
    if (auto ok =
            execute(db,
                    "INSERT INTO semantic_facts (id, fact_key, fact_value, category, "
                    "confidence, conflict_state, last_confirmed_at, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, 'active', ?6, "
                    "COALESCE((SELECT created_at FROM semantic_facts WHERE id = ?1), ?6), ?6) "
                    "ON CONFLICT(id) DO UPDATE SET fact_key = excluded.fact_key, "
                    "fact_value = excluded.fact_value, category = excluded.category, "
                    "confidence = excluded.confidence, "
                    "last_confirmed_at = excluded.last_confirmed_at, "
                    "updated_at = excluded.updated_at, conflict_state = 'active'",
                    id, fact_key, fact_value, category, confidence, now);
        !ok) {
        return fail(std::move(ok.error()));
    }
    return id;
}

// Here the key itself is the conflict target, so no lookup is needed. The fresh id is used only
// for a first insert; a known key keeps its id and `created_at`. The new strength and confidence
// replace the old ones even when lower, so 0.9 followed by 0.4 leaves 0.4.
Result<void> upsert_procedural_preference(Connection& db, std::string_view preference_key,
                                          std::string_view preference_value, double strength,
                                          double confidence) {
    const std::string now = time::now_rfc3339();
    return execute(db,
                   "INSERT INTO procedural_preferences (id, preference_key, preference_value, "
                   "strength, confidence, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
                   "ON CONFLICT(preference_key) DO UPDATE SET "
                   "preference_value = excluded.preference_value, strength = excluded.strength, "
                   "confidence = excluded.confidence, updated_at = excluded.updated_at",
                   ids::new_uuid_v4(), preference_key, preference_value, unit_clamp(strength),
                   unit_clamp(confidence), now);
}

// Writes a row on each call without looking for repeats; `count_recent_relationship_events` gives
// the number of recent equal ones. The domain is not named here and so takes the column's default.
Result<std::string> insert_relationship_event(Connection& db, std::string_view event_type,
                                              std::string_view summary, double emotional_intensity,
                                              bool permanence) {
    const std::string now = time::now_rfc3339();
    std::string id = ids::new_uuid_v4();
    if (auto ok = execute(db,
                          "INSERT INTO relationship_events (id, event_type, summary, "
                          "emotional_intensity, permanence, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                          id, event_type, summary, unit_clamp(emotional_intensity),
                          int64_t{permanence ? 1 : 0}, now);
        !ok) {
        return fail(std::move(ok.error()));
    }
    return id;
}

Result<void> adjust_relationship_state(Connection& db, double trust_delta, double warmth_delta) {
    const std::string now = time::now_rfc3339();
    // The update below would change nothing and still succeed if row 1 were missing, so the row is
    // created first; an existing one is left alone.
    if (auto ok = execute(db, "INSERT OR IGNORE INTO relationship_state (id) VALUES (1)"); !ok) {
        return ok;
    }
    return execute(db,
                   "UPDATE relationship_state SET "
                   "trust_level = MIN(1.0, MAX(0.0, trust_level + ?1)), "
                   "warmth_level = MIN(1.0, MAX(0.0, warmth_level + ?2)), "
                   "attachment_level = MIN(1.0, MAX(0.0, attachment_level + ((?1 + ?2) / 2.0))), "
                   "total_messages = total_messages + 1, updated_at = ?3 WHERE id = 1",
                   trust_delta, warmth_delta, now);
}

// Both summaries pass through the same SQL trim and lower, so case folds alike on the two sides.
// Event times are stored in RFC 3339 form; datetime() turns them into the form of the three-day
// limit, which a plain text comparison would misorder at the "T".
Result<int64_t> count_recent_relationship_events(Connection& db, std::string_view event_type,
                                                 std::string_view summary) {
    return query_int64(db,
                       "SELECT COUNT(*) FROM relationship_events WHERE event_type = ?1 "
                       "AND lower(trim(summary)) = lower(trim(?2)) AND domain = 'chat' "
                       "AND datetime(created_at) > datetime('now', '-3 day')",
                       event_type, summary);
}

// The times are compared as text, so `cutoff` needs the form CURRENT_TIMESTAMP gives, "YYYY-MM-DD
// HH:MM:SS" in UTC. With a "T" in the middle, the whole day of the cutoff would sort as older. The
// vector statement finds its ids through the episodes, so after their deletion it would match
// nothing; both conditions must stay the same.
Result<void> prune_old_episodes(Connection& db, std::string_view cutoff) {
    // Vectors first: an orphaned vector would be read and scored on every turn.
    if (auto ok = execute(db,
                          "DELETE FROM memory_vectors WHERE source_type = 'episode' AND source_id "
                          "IN (SELECT id FROM episodes WHERE created_at < ?1 AND importance < 80)",
                          cutoff);
        !ok) {
        return ok;
    }
    return execute(db, "DELETE FROM episodes WHERE created_at < ?1 AND importance < 80", cutoff);
}

// Creates row 1 when missing, as `adjust_relationship_state` does, then sets both times from one
// value. The message total is not touched here.
Result<void> count_new_conversation(Connection& db) {
    if (auto ok = execute(db, "INSERT OR IGNORE INTO relationship_state (id) VALUES (1)"); !ok) {
        return ok;
    }
    return execute(db,
                   "UPDATE relationship_state SET total_conversations = total_conversations + 1, "
                   "last_meaningful_interaction_at = ?1, updated_at = ?1 WHERE id = 1",
                   time::now_rfc3339());
}

Result<void> delete_episode(Connection& db, std::string_view episode_id) {
    return delete_with_vectors(
        db, "DELETE FROM episodes WHERE id = ?1",
        "DELETE FROM memory_vectors WHERE source_type = 'episode' AND source_id = ?1", episode_id);
}

Result<void> delete_semantic_fact(Connection& db, std::string_view fact_id) {
    return delete_with_vectors(
        db, "DELETE FROM semantic_facts WHERE id = ?1",
        "DELETE FROM memory_vectors WHERE source_type = 'semantic_fact' AND source_id = ?1",
        fact_id);
}

Result<void> delete_relationship_event(Connection& db, std::string_view event_id) {
    return delete_with_vectors(
        db, "DELETE FROM relationship_events WHERE id = ?1",
        "DELETE FROM memory_vectors WHERE source_type = 'relationship_event' AND source_id = ?1",
        event_id);
}

// Preferences have no vector to remove: `upsert_memory_vector` accepts only episodes, semantic
// facts and relationship events.
Result<void> delete_procedural_preference(Connection& db, std::string_view preference_id) {
    return execute(db, "DELETE FROM procedural_preferences WHERE id = ?1", preference_id);
}

// The kinds are matched exactly, case included, and another word fails before anything is deleted.
// "fact" is the word here, while the vector rows of the same item carry "semantic_fact".
Result<void> delete_memory_item(Connection& db, std::string_view kind, std::string_view id) {
    if (kind == "episode") return delete_episode(db, id);
    if (kind == "fact") return delete_semantic_fact(db, id);
    if (kind == "preference") return delete_procedural_preference(db, id);
    if (kind == "relationship_event") return delete_relationship_event(db, id);
    return fail("Unknown memory table type");
}

// Empties the memory tables, vectors included, but resets the relationship row in place. If that
// row does not exist, the update changes nothing and the wipe still succeeds.
Result<void> wipe_memory_tables(Connection& db) {
    static constexpr std::string_view statements[] = {
        "DELETE FROM episodes",
        "DELETE FROM preferences",
        "DELETE FROM semantic_facts",
        "DELETE FROM procedural_preferences",
        "DELETE FROM relationship_events",
        "DELETE FROM memory_vectors",
        "UPDATE relationship_state SET trust_level = 0.5, warmth_level = 0.5, "
        "attachment_level = 0.5, unresolved_threads = '[]', current_arc = NULL, "
        "last_meaningful_interaction_at = NULL, total_conversations = 0, total_messages = 0, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = 1",
    };
    // Immediate mode takes SQLite's write lock at the start, so a competing writer shows up here
    // and not halfway through the deletes.
    auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
    if (!transaction) return fail(std::move(transaction.error()));
    for (auto sql : statements) {
        if (auto ok = execute(db, sql); !ok) return ok;
    }
    // Reached only after each statement has succeeded, so a wipe is never committed in part.
    return transaction->commit();
}

}  // namespace velmora::db
