/*
 * Turns what a conversation left to remember into rows, from two sources: a JSON block
 * (`process_inline_memory`) and a typed request (`record_session_memory`). Both note the id and
 * text of each episode, fact and relationship event they store, and pass these to
 * `embed_stored_items` once the rows are written, so a slow endpoint holds up no write. The block
 * is read leniently and written in one transaction; the request stops at its first error. A
 * process-wide generation number lets a clear or delete call off a block that was still on its
 * way.
 */
#include "memory/writing.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>
#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "command/row.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "db/memory_writes.hpp"
#include "db/settings_store.hpp"
#include "memory/embeddings.hpp"

namespace velmora::memory {

namespace {

using json::Json;

// Null both for a missing key and for a value that is no object, so callers can look into JSON of
// any shape. The pointer leads into `object` and is good only as long as that stays unchanged.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// `absent` stands in for a missing key or a value that is not a string; a string of spaces gives
// an empty text instead.
std::string trimmed_string(const Json& object, std::string_view key, std::string_view absent = "") {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::string(absent);
    return std::string(text::trim(value->get_ref<const std::string&>()));
}

// Integers count as numbers here, but "0.5" in quotes gives `absent`.
double number_or(const Json& object, std::string_view key, double absent) {
    const Json* value = member(object, key);
    if (!value || !value->is_number()) return absent;
    return value->get<double>();
}

// Only a JSON integer within 64 bits counts; 75.0, "80" and larger integers are absent.
int64_t importance_of(const Json& episode) {
    const Json* value = member(episode, "importance");
    if (!value) return 30;
    // Asked first because the JSON library also calls an unsigned number an integer: 2^63 read as
    // a signed value would turn negative and be clamped to 0. Here it counts as absent and gives
    // 30.
    if (value->is_number_unsigned()) {
        const auto u = value->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 30;
        return std::min<int64_t>(static_cast<int64_t>(u), 100);
    }
    // Reached by negative integers, so -5 gives 0.
    if (value->is_number_integer()) return std::clamp<int64_t>(value->get<int64_t>(), 0, 100);
    return 30;
}

const Json* array_member(const Json& root, std::string_view key) {
    const Json* value = member(root, key);
    return value && value->is_array() ? value : nullptr;
}

// "YYYY-MM-DD HH:MM:SS" in UTC, the form of SQLite's CURRENT_TIMESTAMP.
std::string sqlite_time_days_ago(int64_t days) {
    // Plain seconds are enough, as UTC has no summer time. The fixed-width form sorts as text in
    // order of time.
    const std::time_t now = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::gmtime(now));
}

// How many of the `count` items of `kind` are taken; says on standard error what is dropped.
std::size_t items_taken(std::size_t count, std::string_view kind, std::string_view source) {
    // The result never exceeds `count`; callers hand it to `first` of a span, which must not be
    // asked for more than there is.
    if (count <= memory_items_limit) return count;
    warn_dropped(source, count, kind, memory_items_limit);
    return memory_items_limit;
}

// Trimmed before it is measured, so outer white space does not count towards the limit.
std::string capped_trimmed(const Json& object, std::string_view key, std::string_view source) {
    return capped_memory_text(trimmed_string(object, key), source);
}

// The text a fact is embedded under: key "pet" and value "cat" give "pet: cat". Both ways of
// storing use it, so equal facts get equal texts.
std::string fact_text(std::string_view key, std::string_view value) {
    return std::string(key) + ": " + std::string(value);
}

// The block's rows, inside the caller's transaction.
Result<void> write_block_rows(db::Connection& db, const Json& root, StoredMemoryItems& items) {
    // An episode is stored only on a JSON true for `store`, not on "true" or 1, and only with a
    // summary left after trimming.
    if (const Json* episode = member(root, "episode"); episode && episode->is_object()) {
        const Json* store = member(*episode, "store");
        const std::string summary = capped_trimmed(*episode, "summary", "a memory block");
        if (store && store->is_boolean() && store->get<bool>() && !summary.empty()) {
            auto id =
                db::insert_episode_deduplicated(db, summary, capped_trimmed(*episode, "emotion", "a memory block"),
                                                static_cast<int32_t>(importance_of(*episode)));
            // Of all the writes in this function only the episode's error ends the block. An empty
            // inner value means there is no id, and so nothing to embed.
            if (!id) return fail(std::move(id.error()));
            if (*id) items.episode = MemoryItem{std::move(**id), summary};
        }
    }
    if (const Json* facts = array_member(root, "facts")) {
        // The limit applies before the items are looked at: an entry skipped below for its shape
        // or an empty text still uses up a place.
        const std::size_t taken = items_taken(facts->size(), "facts", "a memory block");
        for (const Json& fact : std::span(facts->get_ref<const Json::array_t&>()).first(taken)) {
            if (!fact.is_object()) continue;
            const std::string key = capped_trimmed(fact, "key", "a memory block");
            const std::string value = capped_trimmed(fact, "value", "a memory block");
            if (key.empty() || value.empty()) continue;
            const Json* category = member(fact, "category");
            // "other" replaces a category that is missing or no string; one that is blank stays
            // empty.
            const std::string category_text =
                category && category->is_string() ? capped_trimmed(fact, "category", "a memory block")
                                                 : "other";
            // A confidence of 1.4 becomes 1.0, a missing one 0.7.
            const double confidence = std::clamp(number_or(fact, "confidence", 0.7), 0.0, 1.0);
            // A fact that cannot be written is passed over and the next one tried; without an id
            // it gets no embedding.
            if (auto id = db::upsert_semantic_fact(db, key, value, category_text, confidence)) {
                items.facts.emplace_back(std::move(*id), fact_text(key, value));
            }
        }
    }
    if (const Json* preferences = array_member(root, "preferences")) {
        const std::size_t taken =
            items_taken(preferences->size(), "preferences", "a memory block");
        for (const Json& preference :
             std::span(preferences->get_ref<const Json::array_t&>()).first(taken)) {
            if (!preference.is_object()) continue;
            const std::string key = capped_trimmed(preference, "key", "a memory block");
            const std::string value = capped_trimmed(preference, "value", "a memory block");
            if (key.empty() || value.empty()) continue;
            // Preferences leave no entry in `items`, since they are not embedded.
            const double strength = std::clamp(number_or(preference, "strength", 0.6), 0.0, 1.0);
            (void)db::upsert_procedural_preference(db, key, value, strength, 0.7);
        }
    }
    if (const Json* relationship = member(root, "relationship");
        relationship && relationship->is_object()) {
        // However large the numbers in a block, it moves each value by 0.05 at most: 0.3 counts as
        // 0.05.
        const double trust = std::clamp(number_or(*relationship, "trust_delta", 0.0), -0.05, 0.05);
        const double warmth =
            std::clamp(number_or(*relationship, "warmth_delta", 0.0), -0.05, 0.05);
        // Changes of 0.001 or less on both sides are taken as none and cause no write.
        if (std::abs(trust) > 0.001 || std::abs(warmth) > 0.001) {
            (void)db::adjust_relationship_state(db, trust, warmth);
        }
        const std::string notable =
            capped_trimmed(*relationship, "notable_event", "a memory block");
        const std::string event_type =
            capped_trimmed(*relationship, "event_type", "a memory block");
        // An event needs both its text and its type; either one alone is left out.
        if (!notable.empty() && !event_type.empty()) {
            // An event already counted as recent is not stored again. When the count itself fails,
            // the event is inserted.
            auto count = db::count_recent_relationship_events(db, event_type, notable);
            if (!count || *count == 0) {
                // Follows the larger of the two clamped changes: 0.02 gives 0.5 + 10 × 0.02 = 0.7,
                // and the greatest change, 0.05, gives 1.0. With no change it is 0.5.
                const double intensity =
                    std::min(1.0, 0.5 + 10.0 * std::max(std::abs(trust), std::abs(warmth)));
                if (auto id =
                        db::insert_relationship_event(db, event_type, notable, intensity, false)) {
                    items.relationship_events.emplace_back(std::move(*id), notable);
                }
            }
        }
    }
    (void)db::adjust_relationship_state(db, 0.0, 0.0);
    return {};
}

// Removes the fence as often as it is repeated at the start.
std::string_view strip_leading(std::string_view text, std::string_view fence) {
    while (text.starts_with(fence)) text.remove_prefix(fence.size());
    return text;
}

}  // namespace

// `count` must be above `limit`: the difference is unsigned and would wrap to a huge number.
void warn_dropped(std::string_view source, std::size_t count, std::string_view kind,
                  std::size_t limit) {
    std::cerr << fmt::format("WARNING: {} holds {} {}; the first {} are kept, {} dropped\n",
                             source, count, kind, limit, count - limit);
}

std::string capped_memory_text(std::string_view text, std::string_view source) {
    // Measured in characters, not bytes, and cut with `take_chars`, so that the limit means the
    // same in every script. The cut may fall just after a space, hence the second trim.
    const std::size_t chars = text::char_count(text);
    if (chars <= memory_text_limit) return std::string(text);
    warn_dropped(source, chars, "characters in one text", memory_text_limit);
    return std::string(text::trim_end(text::take_chars(text, memory_text_limit)));
}

std::string clean_extraction_block(std::string_view block) {
    std::string_view text = text::trim(block);
    // The longer fence goes first: removing the bare one before it would leave the word "json" in
    // front of the object and the parse would fail. A fenced {"a":1} comes out as {"a":1} alone.
    text = strip_leading(text, "```json");
    text = strip_leading(text, "```");
    while (text.ends_with("```")) text.remove_suffix(3);
    return std::string(text::trim(text));
}

namespace {
// Atomic, because a clear and a block's task may run on different threads. It lives in memory and
// starts at 0 in each process, so it only compares moments within one process.
std::atomic<std::uint64_t> generation_now{0};
}  // namespace

// To be read when a block's work begins and passed to `store_extracted_memory` later; a difference
// by then means that memory was cleared or deleted in between.
std::uint64_t memory_generation() {
    return generation_now.load();
}

// Call it before the clearing write, not after: a block checking between the two would otherwise
// still see the old number.
void advance_memory_generation() {
    ++generation_now;
}

// Gives the stored items for embedding, which the caller does after this returns. Empty items are
// no error: memory is switched off, the generation has moved, or the block held nothing to embed.
// Without a `generation` that check is left out.
Result<StoredMemoryItems> store_extracted_memory(db::Connection& db, std::string_view cleaned,
                                                 const model::SettingsPayload& settings,
                                                 std::optional<std::uint64_t> generation) {
    StoredMemoryItems items;
    // Comes before the parse, so with memory switched off even a malformed block gives no error.
    if (!settings.memory_enabled) return items;
    auto doc = json::parse_strict(cleaned);
    if (!doc) return fail(std::move(doc.error()).context("Failed to parse extraction JSON: "));

    // One short write for the block's rows; the embeddings wait until it is committed.
    auto transaction = db::Transaction::begin(db, db::Transaction::Mode::immediate);
    // An immediate transaction takes SQLite's write lock at once, not at the first insert. The
    // generation check below depends on this: no other writer can come between it and the rows.
    if (!transaction) return fail(std::move(transaction.error()));
    // A clear or delete moves the generation before its own write, which waits for this one: so
    // either it comes after these rows and takes them, or they are not written.
    if (generation && *generation != memory_generation()) return items;
    // Leaves before the commit, so a failed episode commits none of the block.
    if (auto ok = write_block_rows(db, doc->value, items); !ok) return fail(std::move(ok.error()));
    std::optional<Error> pruning_error;
    const int64_t retention = settings.memory_retention_days;
    // Outside 1 to 3649 days nothing is pruned: 0 and 3650 both keep every episode.
    if (retention >= 1 && retention <= 3649) {
        if (auto ok = db::prune_old_episodes(db, sqlite_time_days_ago(retention)); !ok) {
            pruning_error = std::move(ok.error());
        }
    }
    // A failed pruning keeps the rows already written, without their embeddings.
    if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    if (pruning_error) return fail(std::move(*pruning_error));
    return items;
}

// Goes through episode, facts and events in that order and ends at the first failure. The rows are
// already stored, so an item not reached only lacks its vector. The kind names are those listed in
// vector_file.cpp; a new kind belongs in both places.
void embed_stored_items(const StoredMemoryItems& items, const model::SettingsPayload& settings,
                        db::Connection& db) {
    // An endpoint out of reach for one item is out of reach for the next: the rest stay
    // without vectors rather than each waiting out its own limit.
    if (items.episode &&
        !embed_memory_item(settings, "episode", items.episode->first, items.episode->second, db)) {
        return;
    }
    for (const auto& [id, text] : items.facts) {
        if (!embed_memory_item(settings, "semantic_fact", id, text, db)) return;
    }
    for (const auto& [id, text] : items.relationship_events) {
        if (!embed_memory_item(settings, "relationship_event", id, text, db)) return;
    }
}

// Returns nothing, so a caller cannot tell whether the block was stored: a failed parse or write
// goes to standard error, and a database that does not open ends the work quietly.
void process_inline_memory(std::string_view block, const db::Opener& opener,
                           const model::SettingsPayload& settings,
                           std::optional<std::uint64_t> generation) {
    const std::string cleaned = clean_extraction_block(block);
    auto db = opener.open();
    if (!db) return;
    auto items = store_extracted_memory(*db, cleaned, settings, generation);
    if (!items) {
        std::cerr << "Inline memory processing failed: " << items.error() << std::endl;
        return;
    }
    // The task's one connection serves the embeddings' writes too.
    embed_stored_items(*items, settings, *db);
}

// Opens no transaction of its own: when the third fact fails, the episode and two facts before it
// are already written, and the error returns before anything is embedded.
Result<void> record_session_memory(const db::Opener& opener,
                                   model::RecordSessionMemoryRequest request) {
    // Checked before the database is opened, and needed for the later cast to 32 bits, which would
    // otherwise change a larger number without notice.
    if (request.importance && (*request.importance < std::numeric_limits<int32_t>::min() ||
                               *request.importance > std::numeric_limits<int32_t>::max())) {
        return fail(command::invalid_args(
            "request", "record_session_memory",
            fmt::format("invalid value: integer `{}`, expected i32", *request.importance)));
    }
    // One connection serves the settings, the writes and the embeddings' rows.
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    model::SettingsPayload settings;
    {
        auto loaded = db::load_settings(*db);
        if (!loaded) return fail(std::move(loaded.error()));
        // A database with no settings stored yet works with the defaults.
        settings = *loaded ? std::move(**loaded) : model::default_settings();
    }
    StoredMemoryItems items;
    {
        constexpr std::string_view source = "a session memory record";
        const std::string summary = capped_memory_text(text::trim(request.summary), source);
        // A missing emotion counts as "warm" and a missing importance as 60, twice what a block's
        // episode gets.
        auto episode = db::insert_episode_deduplicated(
            *db, summary, capped_memory_text(request.emotion.value_or("warm"), source),
            static_cast<int32_t>(request.importance.value_or(60)));
        if (!episode) return fail(std::move(episode.error()));
        // Without a new id there is no episode to embed, but the facts and the rest are still
        // written.
        if (*episode) items.episode = MemoryItem{std::move(**episode), summary};
        const std::size_t facts =
            items_taken(request.facts.size(), "facts", "a session memory record");
        for (const auto& fact : std::span(request.facts).first(facts)) {
            const auto key = capped_memory_text(text::trim(fact.key), source);
            const auto value = capped_memory_text(text::trim(fact.value), source);
            if (key.empty() || value.empty()) continue;
            auto id = db::upsert_semantic_fact(*db, key, value,
                                               capped_memory_text(text::trim(fact.category), source),
                                               fact.confidence.value_or(0.8));
            // Stricter than the block: here a failed fact ends the whole request, so the caller
            // learns of it.
            if (!id) return fail(std::move(id.error()));
            items.facts.emplace_back(std::move(*id), fact_text(key, value));
        }
        const std::size_t preferences =
            items_taken(request.preferences.size(), "preferences", "a session memory record");
        for (const auto& preference : std::span(request.preferences).first(preferences)) {
            const auto key = capped_memory_text(text::trim(preference.key), source);
            const auto value = capped_memory_text(text::trim(preference.value), source);
            if (key.empty() || value.empty()) continue;
            // Strength and confidence may both come from the request, while a block's preference
            // has a fixed confidence.
            if (auto ok = db::upsert_procedural_preference(*db, key, value,
                                                           preference.strength.value_or(0.72),
                                                           preference.confidence.value_or(0.8));
                !ok) {
                return fail(std::move(ok.error()));
            }
        }
        const std::size_t events = items_taken(request.relationship_events.size(),
                                               "relationship events", "a session memory record");
        for (const auto& event : std::span(request.relationship_events).first(events)) {
            const auto type = capped_memory_text(text::trim(event.event_type), source);
            const auto moment = capped_memory_text(text::trim(event.summary), source);
            if (type.empty() || moment.empty()) continue;
            // Inserted without the count of recent equal events that a block makes, so the same
            // event in two requests is inserted twice.
            auto id = db::insert_relationship_event(*db, type, moment,
                                                    event.emotional_intensity.value_or(0.6),
                                                    event.permanence.value_or(false));
            if (!id) return fail(std::move(id.error()));
            items.relationship_events.emplace_back(std::move(*id), moment);
        }
        const double trust = request.trust_delta.value_or(0.0);
        const double warmth = request.warmth_delta.value_or(0.0);
        // The same threshold as for a block: a request without deltas leaves the state untouched.
        if (std::abs(trust) > 0.001 || std::abs(warmth) > 0.001) {
            if (auto ok = db::adjust_relationship_state(*db, trust, warmth); !ok) {
                return fail(std::move(ok.error()));
            }
        }
        // Last, since each item may wait for the endpoint. A failure here is not reported, so the
        // request still succeeds once its rows are written.
        embed_stored_items(items, settings, *db);
    }
    return {};
}

}  // namespace velmora::memory
