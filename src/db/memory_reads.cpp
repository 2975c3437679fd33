/*
 * Reads the stored memories and the relationship's state for ranking, search, browsing and
 * statistics. The ranked loaders score rows inside SQLite from fixed weights and the age of a
 * stored time, and look only at the chat domain; the browsing, search and count queries span all
 * domains. Episode scores are calculated in two places, once as a sorted query and once as an
 * unsorted scan, and the two must change together to stay equal. Small readers turn rows into
 * model objects by column position, so each SELECT and its reader form a pair. Two functions also
 * write: recalls are counted on episodes, and a missing state row is created on first load.
 */
#include "db/memory_reads.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "core/json.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "core/text_hash.hpp"
#include "db/columns.hpp"
#include "db/julian_day.hpp"
#include "db/sql.hpp"

namespace velmora::db {

namespace {

using model::MemoryEpisode;
using model::ProceduralPreference;
using model::RelationshipEvent;
using model::SemanticFact;

// Also serves search_memory_rows, whose facts and preferences are shaped as id, content and
// created_at to fit it.
Result<model::MemoryEpisode> read_episode(const Statement& row) {
    RowReader r(row);
    model::MemoryEpisode e;
    e.id = r.text();
    e.content = r.text();
    e.created_at = r.text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return e;
}

// Ends without a trailing space, so each clause appended to it starts with one. The column order
// is the read order of read_fact.
constexpr std::string_view fact_columns =
    "SELECT id, fact_key, fact_value, category, confidence, conflict_state, created_at, "
    "updated_at FROM semantic_facts";

Result<model::SemanticFact> read_fact(const Statement& row) {
    RowReader r(row);
    model::SemanticFact f;
    f.id = r.text();
    f.fact_key = r.text();
    f.fact_value = r.text();
    f.category = r.text();
    f.confidence = r.real();
    f.conflict_state = r.text();
    f.created_at = r.text();
    f.updated_at = r.text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return f;
}

// Paired with read_preference in the same way: the columns and the reads have to stay in step.
constexpr std::string_view preference_columns =
    "SELECT id, preference_key, preference_value, strength, confidence, created_at, updated_at "
    "FROM procedural_preferences";

Result<model::ProceduralPreference> read_preference(const Statement& row) {
    RowReader r(row);
    model::ProceduralPreference p;
    p.id = r.text();
    p.preference_key = r.text();
    p.preference_value = r.text();
    p.strength = r.real();
    p.confidence = r.real();
    p.created_at = r.text();
    p.updated_at = r.text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return p;
}

Result<model::RelationshipEvent> read_event(const Statement& row) {
    RowReader r(row);
    model::RelationshipEvent e;
    e.id = r.text();
    e.event_type = r.text();
    e.summary = r.text();
    e.emotional_intensity = r.real();
    // Stored as an integer; anything above zero counts as permanent.
    e.permanence = r.int64() > 0;
    e.created_at = r.text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return e;
}

// Weight of a stored time by its age in days, under each limit and past the last; events keep
// a little more of an old time's weight. A time SQLite cannot read is the oldest. Written as SQL
// literals so that the episode scan's SQLite products are the sort's doubles.
constexpr int recency_days[] = {7, 30, 90};
// Both tables hold one weight more than recency_days has limits, and the extra one is the
// fallback. A new limit therefore needs a new weight in each table.
constexpr std::string_view record_recency[] = {"1.0", "0.7", "0.4", "0.1"};
constexpr std::string_view event_recency[] = {"1.0", "0.75", "0.45", "0.15"};

std::string recency(std::string_view column, bool events) {
    const auto& weights = events ? event_recency : record_recency;
    const std::string age = "(julianday('now') - julianday(" + std::string(column) + "))";
    std::string out = "(CASE";
    for (std::size_t i = 0; i < std::size(recency_days); ++i) {
        out += " WHEN " + age + " < " + std::to_string(recency_days[i]) + " THEN " +
               std::string(weights[i]);
    }
    return out + " ELSE " + std::string(weights[std::size(recency_days)]) + " END)";
}

// An episode's score: importance and a constant, then 0.2 of its recency, then 0.1 of its
// strongest linked event, summed in that order.
constexpr std::string_view episode_head = "0.4 * e.importance / 100.0 + 0.3 * 1.0";
// Shared by the sorted query and the scan so that both pick their events alike. It expects the
// domain as ?1, the same parameter the sorted query uses for its episodes.
constexpr std::string_view linked_events =
    " FROM relationship_events WHERE domain = ?1 AND source_episode_id IS NOT NULL"
    " GROUP BY source_episode_id";

constexpr std::string_view chat_domain = "chat";

}  // namespace

// A preference with strength 0.8, confidence 0.5 and an update 12 days ago scores 0.4 + 0.15 +
// 0.14 = 0.69. The limit is passed on unchanged: 0 gives no rows, and SQLite takes a negative one
// as no limit.
Result<std::vector<model::ProceduralPreference>> load_ranked_preferences(Connection& db,
                                                                         int64_t limit) {
    return query_records(db,
                         std::string(preference_columns) +
                             " WHERE domain = ?1 ORDER BY (0.5 * strength + 0.3 * confidence + "
                             "0.2 * " +
                             recency("updated_at", false) +
                             ") DESC, datetime(updated_at) DESC LIMIT ?2",
                         read_preference, chat_domain, limit);
}

// Freshness can outweigh confidence: 0.9 untouched for 100 days scores 0.54 + 0.04 = 0.58, while
// 0.7 updated today scores 0.42 + 0.4 = 0.82. The limit is raised to at least 1, since a negative
// one would lift it altogether.
Result<std::vector<model::SemanticFact>> load_ranked_facts(Connection& db, int64_t limit) {
    return query_records(db,
                         std::string(fact_columns) +
                             " WHERE conflict_state = 'active' AND domain = ?1 "
                             "ORDER BY (0.6 * confidence + 0.4 * " +
                             recency("updated_at", false) +
                             ") DESC, datetime(updated_at) DESC LIMIT ?2",
                         read_fact, chat_domain, std::max<int64_t>(limit, 1));
}

// Being permanent is worth 0.45 against 0.1575 for other events. A permanent event of intensity
// 0.5 from 40 days ago scores 0.45 + 0.2 + 0.0675 = 0.7175.
Result<std::vector<model::RelationshipEvent>> load_ranked_relationship_events(Connection& db,
                                                                              int64_t limit) {
    return query_records(
        db,
        "SELECT id, event_type, summary, emotional_intensity, permanence, created_at "
        "FROM relationship_events WHERE domain = ?1 "
        "ORDER BY (0.45 * (CASE WHEN permanence = 1 THEN 1.0 ELSE 0.35 END) + "
        "0.4 * emotional_intensity + 0.15 * " +
            recency("created_at", true) + ") DESC, datetime(created_at) DESC LIMIT ?2",
        read_event, chat_domain, std::max<int64_t>(limit, 1));
}

// Returns every chat episode, best first. With importance 80, an age of 3 days and a strongest
// event of 0.6, the score is 0.32 + 0.3 + 0.2 + 0.06 = 0.88. The left join keeps episodes without
// events, whose last term is then 0.
Result<std::vector<model::RankedEpisode>> load_ranked_episodes(Connection& db) {
    // The strongest linked event of each episode comes from one grouped pass over the events,
    // not a subquery per episode.
    return query_records(
        db,
        "SELECT e.id, e.summary AS content, e.created_at, (" + std::string(episode_head) +
            " + 0.2 * " + recency("e.created_at", false) +
            " + 0.1 * COALESCE(linked.intensity, 0.0)) AS hybrid_score "
            "FROM episodes e LEFT JOIN ("
            "SELECT source_episode_id, MAX(emotional_intensity) AS intensity" +
            std::string(linked_events) +
            ") linked ON linked.source_episode_id = e.id "
            "WHERE e.domain = ?1 ORDER BY hybrid_score DESC, datetime(e.created_at) DESC",
        [](const Statement& row) -> Result<model::RankedEpisode> {
            RowReader r(row);
            model::RankedEpisode e;
            e.id = r.text();
            e.content = r.text();
            e.created_at = r.text();
            // Narrowed only after SQLite has sorted on the full double, so rows whose floats come
            // out equal still keep their finer order.
            e.score = static_cast<float>(r.real());
            if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
            return e;
        },
        chat_domain);
}

// Returns true only once every episode has been handed over. A failure can come after some calls
// to row, so on false the caller has to drop what it collected. The text views passed to row
// borrow from the current result row and must be copied to outlive the call.
bool scan_episode_scores(Connection& db, const std::function<void(const EpisodeScoreView&)>& row) {
    // The pieces of load_ranked_episodes' score, each computed by SQLite as it is there (the
    // time's day number as julianday() gives it), then summed in the same order: the same
    // doubles, with the age taken once per row, the events' strongest intensity looked up in
    // memory, and no sort.
    // The events and the episodes come from one snapshot, as the sort's one query reads them.
    std::optional<Transaction> snapshot;
    // SQLite does not nest BEGIN, so a transaction the caller already holds serves as the
    // snapshot. Otherwise one is opened here and never committed, as the scan writes nothing.
    // Being declared before the statements, it is destroyed after them.
    if (!db.in_transaction()) {
        auto begun = Transaction::begin(db);
        if (!begun) return false;
        snapshot.emplace(std::move(*begun));
    }
    std::string constants_sql = "SELECT julianday('now')";
    // Even these small products are left to SQLite, giving 0.2, 0.14, 0.08 and 0.02 with the
    // rounding the sorted query gets.
    for (const auto weight : record_recency) constants_sql += ", 0.2 * " + std::string(weight);
    auto constants = prepare(db, constants_sql);
    if (!constants) return false;
    if (auto more = constants->step(); !more || !*more) return false;
    double now = 0.0;
    double recency[std::size(record_recency)] = {};
    // The bound is inclusive because the row has one column more than the array: column 0 is the
    // current time, and columns 1 to 4 fill recency[0] to recency[3]. The array hides the function
    // of the same name from here on.
    for (int i = 0; i <= static_cast<int>(std::size(recency)); ++i) {
        auto value = read_double(*constants, i);
        if (!value) return false;
        (i == 0 ? now : recency[i - 1]) = *value;
    }

    // The transparent hash and comparison let the lookup below use the episode's id view without
    // building a string for each row.
    std::unordered_map<std::string, double, core::TextHash, std::equal_to<>> linked;
    // The factor 0.1 is applied in the query, again to match the rounding. COALESCE covers an
    // episode whose events all have a NULL intensity.
    auto events =
        prepare(db,
                "SELECT source_episode_id, 0.1 * COALESCE(MAX(emotional_intensity), 0.0)" +
                    std::string(linked_events),
                chat_domain);
    if (!events) return false;
    while (true) {
        auto more = events->step();
        if (!more) return false;
        if (!*more) break;
        sqlite3_stmt* raw = events->get();
        // A blob never equals an episode's text id.
        if (sqlite3_column_type(raw, 0) != SQLITE_TEXT) continue;
        auto weight = read_double(*events, 1);
        if (!weight) return false;
        // The text is fetched before its byte count, so that the count belongs to the UTF-8 form.
        // Passing the length keeps an id with a zero byte whole. Grouping yields each id once, so
        // emplace meets no earlier entry.
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        linked.emplace(std::string(id, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0))),
                       *weight);
    }

    // Times in another form are read by SQLite, one by one.
    auto other_time = prepare(db, "SELECT julianday(?1)");
    if (!other_time) return false;
    // Only the importance part is calculated here; recency and events are added per row below.
    // Rows come in rowid order, not by score.
    auto episodes =
        prepare(db,
                "SELECT e.id, e.summary AS content, e.created_at, " + std::string(episode_head) +
                    " FROM episodes e WHERE e.domain = ?1 ORDER BY e.rowid",
                chat_domain);
    if (!episodes) return false;
    while (true) {
        auto more = episodes->step();
        if (!more) return false;
        if (!*more) return true;
        auto id = read_text_view(*episodes, 0);
        auto content = read_text_view(*episodes, 1);
        auto created_at = read_text_view(*episodes, 2);
        auto head = read_double(*episodes, 3);
        if (!id || !content || !created_at || !head) return false;
        // Common timestamps are converted without running SQL; an empty result means the form was
        // not recognised, not that the time is invalid.
        std::optional<double> day = julian_day_of_timestamp(*created_at);
        if (!day) {
            // The statement is reused for each such time, and SQLite refuses a new binding on a
            // stepped statement until it is reset.
            if (!other_time->reset() || !other_time->bind(1, *created_at)) return false;
            auto row = other_time->step();
            if (!row || !*row) return false;
            // julianday() answers NULL for text it cannot read; day then stays empty and the
            // fallback weight holds.
            if (sqlite3_column_type(other_time->get(), 0) != SQLITE_NULL) {
                day = sqlite3_column_double(other_time->get(), 0);
            }
        }
        // A time SQLite cannot read is the oldest.
        double weight = recency[std::size(recency_days)];
        if (day) {
            // Mirrors the CASE built by recency(): an age of 12 first fits under 30, at index 1,
            // so the weight is 0.14. Past 90 days the search ends at index 3, which is still
            // inside the array because it has one weight more than there are limits.
            const double age = now - *day;
            const auto under =
                std::ranges::find_if(recency_days, [&](int days) { return age < days; });
            weight = recency[under - std::begin(recency_days)];
        }
        auto it = linked.find(*id);
        const double strongest = it == linked.end() ? 0.0 : it->second;
        // Added from left to right like the SQL expression. Floating-point sums depend on
        // grouping, so reordering the terms could change the last bits and break the match with
        // load_ranked_episodes.
        row({*id, *content, *created_at, *head + weight + strongest});
    }
}

// Recall counting is best effort and reports nothing. If the table lacks either column, it does
// nothing at all; otherwise one failed update does not stop the rest. An id listed twice is
// counted twice.
void bump_episode_recall(Connection& db, const std::vector<std::string>& episode_ids) {
    auto columns = query_records(db, "SELECT name FROM pragma_table_info('episodes')",
                                 [](const Statement& s) { return read_text(s, 0); });
    if (!columns) return;
    const bool has_count = std::ranges::find(*columns, "recall_count") != columns->end();
    const bool has_time = std::ranges::find(*columns, "last_recalled_at") != columns->end();
    if (!has_count || !has_time) return;
    for (const auto& id : episode_ids) {
        (void)execute(db,
                      "UPDATE episodes SET recall_count = recall_count + 1, "
                      "last_recalled_at = CURRENT_TIMESTAMP WHERE id = ?1",
                      id);
    }
}

// No lessons and a failed lesson count both give an empty result, so a caller sees counts only for
// a learner who has finished something.
std::optional<LearningCounts> load_learning_counts(Connection& db) {
    constexpr std::string_view profile = "spanish-a1";
    auto lessons =
        query_int64(db, "SELECT COUNT(*) FROM language_lessons WHERE profile_id = ?1", profile);
    if (!lessons || *lessons == 0) return std::nullopt;
    // Once lessons are known, a failing query costs only its own number, which becomes 0.
    auto count_or_zero = [&](std::string_view sql) {
        auto n = query_int64(db, sql, profile);
        return n ? *n : 0;
    };
    LearningCounts counts;
    counts.lessons = *lessons;
    counts.words =
        count_or_zero("SELECT COUNT(*) FROM language_vocabulary_progress WHERE profile_id = ?1");
    counts.strong = count_or_zero(
        "SELECT COUNT(*) FROM language_vocabulary_progress WHERE profile_id = ?1 "
        "AND mastery_level >= 5");
    counts.due = count_or_zero(
        "SELECT COUNT(*) FROM language_vocabulary_progress WHERE profile_id = ?1 "
        "AND due_at <= datetime('now')");
    return counts;
}

// Permanence is a sort key here rather than a weight, so any event with a higher value comes
// first, however weak or old it is.
Result<std::vector<model::RelationshipEvent>> load_relationship_events(Connection& db) {
    return query_records(
        db,
        "SELECT id, event_type, summary, emotional_intensity, permanence, created_at "
        "FROM relationship_events "
        "ORDER BY permanence DESC, emotional_intensity DESC, datetime(created_at) DESC LIMIT 50",
        read_event);
}

// Surrounding blanks are dropped, so " tea " becomes "%tea%". A blank query becomes "%%", which
// matches any text that is not NULL.
std::string like_contains_pattern(std::string_view query) {
    std::string pattern = "%";
    pattern += text::trim(query);
    pattern += '%';
    return pattern;
}

// All or nothing: ["a", "b"] gives two threads, but ["a", 3] gives none, as does text that does
// not parse or is not an array. Bad text thus never fails the loading of the state.
std::vector<std::string> parse_unresolved_threads(std::string_view text) {
    const auto value = json::parse_bounded(text);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> threads;
    for (const auto& item : *value) {
        if (!item.is_string()) return {};
        threads.push_back(item.get<std::string>());
    }
    return threads;
}

// The kind of memory outranks its date: episodes come first, then facts, then preferences, and the
// newest first within each. Twenty matching episodes therefore fill the result on their own. A
// fact appears as "key: value" and matches on either part.
Result<std::vector<model::MemoryEpisode>> search_memory_rows(Connection& db,
                                                             std::string_view query) {
    return query_records(
        db,
        "SELECT id, content, created_at FROM ("
        "SELECT id, summary AS content, created_at, 1 AS rank_order FROM episodes "
        "WHERE summary LIKE ?1 "
        "UNION ALL "
        "SELECT id, (fact_key || ': ' || fact_value) AS content, created_at, 2 AS rank_order "
        "FROM semantic_facts WHERE fact_value LIKE ?1 OR fact_key LIKE ?1 "
        "UNION ALL "
        "SELECT id, preference_value AS content, created_at, 3 AS rank_order "
        "FROM procedural_preferences "
        "WHERE preference_value LIKE ?1 OR preference_key LIKE ?1"
        ") ORDER BY rank_order ASC, datetime(created_at) DESC LIMIT 20",
        read_episode, like_contains_pattern(query));
}

Result<EpisodeStats> load_episode_stats(Connection& db) {
    auto statement = prepare(
        db, "SELECT COUNT(*) AS episode_count, MAX(created_at) AS last_updated FROM episodes");
    if (!statement) return fail(std::move(statement.error()));
    // An aggregate without GROUP BY yields one row even for an empty table, so only an error needs
    // handling. The count is then 0 and the latest time is absent.
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    RowReader r(*statement);
    EpisodeStats stats;
    stats.episode_count = r.int64();
    stats.last_updated = r.optional_text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return stats;
}

// The id settles equal times, so episodes stored within the same second keep a stable order.
Result<std::vector<model::MemoryEpisode>> load_recent_episodes(Connection& db, int64_t limit) {
    return query_records(db,
                         "SELECT id, summary AS content, created_at FROM episodes "
                         "ORDER BY datetime(created_at) DESC, id DESC LIMIT ?1",
                         read_episode, limit);
}

// Unlike load_ranked_preferences, age carries no weight and only breaks ties. Strength 0.9 with
// confidence 0.2 scores 0.69 and beats 0.5 with 1.0 at 0.65.
Result<std::vector<model::ProceduralPreference>> load_top_preferences(Connection& db,
                                                                      int64_t limit) {
    return query_records(db,
                         std::string(preference_columns) +
                             " ORDER BY (0.7 * strength + 0.3 * confidence) DESC, "
                             "datetime(updated_at) DESC LIMIT ?1",
                         read_preference, std::max<int64_t>(limit, 1));
}

// Ranked by confidence alone; the update time decides only between equals.
Result<std::vector<model::SemanticFact>> load_active_facts(Connection& db, int64_t limit) {
    return query_records(db,
                         std::string(fact_columns) +
                             " WHERE conflict_state = 'active' "
                             "ORDER BY confidence DESC, datetime(updated_at) DESC LIMIT ?1",
                         read_fact, std::max<int64_t>(limit, 1));
}

// The state is one row with id 1. Loading it can write, since a missing row is created on the way.
Result<model::RelationshipState> load_relationship_state(Connection& db) {
    auto statement = prepare(db,
                             "SELECT trust_level, warmth_level, attachment_level, "
                             "unresolved_threads, current_arc, last_meaningful_interaction_at, "
                             "total_conversations, total_messages "
                             "FROM relationship_state WHERE id = 1");
    if (!statement) return fail(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) {
        // A read-only connection (a full disk) reads the defaults the row would hold.
        if (sqlite3_db_readonly(db.get(), "main") == 1) return model::RelationshipState{};
        // OR IGNORE lets the insert pass quietly if another connection has created the row since
        // the SELECT.
        if (auto ok = execute(db, "INSERT OR IGNORE INTO relationship_state (id) VALUES (1)");
            !ok) {
            return fail(std::move(ok.error()));
        }
        // The new row holds the table's defaults and is not read back, so the defaults of
        // RelationshipState have to agree with the schema's.
        return model::RelationshipState{};
    }
    RowReader r(*statement);
    model::RelationshipState state;
    state.trust_level = r.real();
    state.warmth_level = r.real();
    state.attachment_level = r.real();
    // Unusable thread text becomes an empty list, while a failed column read still surfaces in the
    // status check below.
    state.unresolved_threads = parse_unresolved_threads(r.text());
    state.current_arc = r.optional_text();
    state.last_meaningful_interaction_at = r.optional_text();
    state.total_conversations = r.int64();
    state.total_messages = r.int64();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return state;
}

Result<model::FullMemoryStats> count_memory_rows(Connection& db) {
    model::FullMemoryStats stats;
    struct Count {
        std::string_view sql;
        int64_t model::FullMemoryStats::*member;
    };
    // Pairs each query with the field it fills, so the loop needs no branch per table. A further
    // table needs an entry here and a branch in the UNION below.
    static constexpr Count counts[] = {
        {"SELECT COUNT(*) FROM episodes", &model::FullMemoryStats::episode_count},
        {"SELECT COUNT(*) FROM semantic_facts", &model::FullMemoryStats::semantic_fact_count},
        {"SELECT COUNT(*) FROM procedural_preferences", &model::FullMemoryStats::preference_count},
        {"SELECT COUNT(*) FROM relationship_events",
         &model::FullMemoryStats::relationship_event_count},
    };
    for (const auto& count : counts) {
        auto n = query_int64(db, count.sql);
        if (!n) return fail(std::move(n.error()));
        stats.*count.member = *n;
    }
    // An empty table contributes NULL, which the outer MAX ignores; with all four empty, the
    // result is NULL and last_updated stays absent.
    auto latest = prepare(db,
                          "SELECT MAX(created_at) FROM ("
                          "SELECT MAX(created_at) AS created_at FROM episodes UNION ALL "
                          "SELECT MAX(created_at) AS created_at FROM semantic_facts UNION ALL "
                          "SELECT MAX(created_at) AS created_at FROM procedural_preferences "
                          "UNION ALL "
                          "SELECT MAX(created_at) AS created_at FROM relationship_events)");
    if (!latest) return fail(std::move(latest.error()));
    auto row = latest->step();
    if (!row) return fail(std::move(row.error()));
    auto last = read_optional_text(*latest, 0);
    if (!last) return fail(std::move(last.error()));
    stats.last_updated = std::move(*last);
    return stats;
}

// The first part that fails ends the load with its error, so a caller never receives a half-filled
// browser.
Result<model::MemoryBrowserData> load_memory_browser(Connection& db) {
    model::MemoryBrowserData data;
    auto episodes = query_records(db,
                                  "SELECT id, summary AS content, created_at FROM episodes "
                                  "ORDER BY importance DESC, datetime(created_at) DESC LIMIT ?1",
                                  read_episode, int64_t{50});
    if (!episodes) return fail(std::move(episodes.error()));
    data.episodes = std::move(*episodes);

    // Facts are not filtered by conflict_state here, so the browser also lists those that
    // load_active_facts leaves out.
    auto facts = query_records(db,
                               std::string(fact_columns) +
                                   " ORDER BY datetime(updated_at) DESC, confidence DESC LIMIT 100",
                               read_fact);
    if (!facts) return fail(std::move(facts.error()));
    data.semantic_facts = std::move(*facts);

    auto preferences =
        query_records(db,
                      std::string(preference_columns) +
                          " ORDER BY datetime(updated_at) DESC, strength DESC LIMIT 50",
                      read_preference);
    if (!preferences) return fail(std::move(preferences.error()));
    data.preferences = std::move(*preferences);

    auto events = load_relationship_events(db);
    if (!events) return fail(std::move(events.error()));
    data.relationship_events = std::move(*events);

    auto state = load_relationship_state(db);
    if (!state) return fail(std::move(state.error()));
    data.relationship_state = std::move(*state);

    // These are whole-table counts and can exceed the capped lists above: with 300 facts stored,
    // the list holds 100 and the count says 300.
    auto stats = count_memory_rows(db);
    if (!stats) return fail(std::move(stats.error()));
    data.stats = std::move(*stats);
    return data;
}

}  // namespace velmora::db
