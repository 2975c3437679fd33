/*
 * Serves the memory commands: each one opens its own connection, runs a single storage step on it
 * and hands back the step's result or the failure to open. The two commands that delete first
 * advance the memory generation, so that a memory task already under way can notice the change.
 * The table at the end ties command names to functions and their arguments.
 */
#include "memory/commands.hpp"

#include "db/columns.hpp"
#include "db/connection.hpp"
#include "db/memory_reads.hpp"
#include "db/memory_writes.hpp"
#include "db/opener_arg.hpp"
#include "memory/vector_cache.hpp"
#include "memory/writing.hpp"

namespace velmora::memory {

namespace {

// Opens the command's connection and runs one storage step on it.
template <class Step>
auto with_connection(const db::Opener& opener, Step&& step)
    -> decltype(step(std::declval<db::Connection&>())) {
    // The connection lives only until this function returns, so a step must not answer anything
    // that refers to it. If opening fails, the step never runs.
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    return step(*db);
}

}  // namespace

Result<model::MemoryStats> get_memory_stats(const db::Opener& opener) {
    // The return type is spelled out because the two returns differ in type, and a lambda cannot
    // deduce one from both.
    return with_connection(opener, [](db::Connection& db) -> Result<model::MemoryStats> {
        auto stats = db::load_episode_stats(db);
        if (!stats) return fail(std::move(stats.error()));
        return model::MemoryStats{stats->episode_count, std::move(stats->last_updated)};
    });
}

Result<std::vector<model::MemoryEpisode>> get_recent_memories(const db::Opener& opener) {
    return with_connection(opener,
                           [](db::Connection& db) { return db::load_recent_episodes(db, 5); });
}

Result<model::MemoryBrowserData> get_memory_browser(const db::Opener& opener) {
    return with_connection(opener, [](db::Connection& db) { return db::load_memory_browser(db); });
}

Result<void> clear_memories(const db::Opener& opener) {
    return with_connection(opener, [](db::Connection& db) -> Result<void> {
        // Before the write: a reply's memory task checks it inside its own.
        advance_memory_generation();
        // The result is held, not returned at once, so that the cache is emptied before the caller
        // learns the outcome.
        auto wiped = db::wipe_memory_tables(db);
        // Also after a failure: a cache emptied for nothing costs one cold read.
        clear_vector_cache(db::database_file(db));
        return wiped;
    });
}

Result<void> delete_memory(const db::Opener& opener, std::string table, std::string id) {
    // Capturing by reference is enough: the step runs before with_connection returns, while table
    // and id are still alive.
    return with_connection(opener, [&](db::Connection& db) {
        // Advanced ahead of the delete, in the same order as in clear_memories, and so even when
        // the delete then fails.
        advance_memory_generation();
        return db::delete_memory_item(db, table, id);
    });
}

Result<std::vector<model::MemoryEpisode>> search_memories(const db::Opener& opener,
                                                          std::string query) {
    return with_connection(opener,
                           [&](db::Connection& db) { return db::search_memory_rows(db, query); });
}

Result<model::RelationshipState> get_relationship_state(const db::Opener& opener) {
    return with_connection(opener,
                           [](db::Connection& db) { return db::load_relationship_state(db); });
}

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    // Static because the returned span points into this array; an ordinary local one would be gone
    // after the return. Argument sources in a row follow the function's parameters in order:
    // delete_memory takes the opener, then table, then id.
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("get_memory_stats", async, get_memory_stats, db::opener),
        VELMORA_COMMAND("get_recent_memories", async, get_recent_memories, db::opener),
        VELMORA_COMMAND("get_memory_browser", async, get_memory_browser, db::opener),
        VELMORA_COMMAND("clear_memories", async, clear_memories, db::opener),
        VELMORA_COMMAND("delete_memory", async, delete_memory, db::opener, text("table"),
                        text("id")),
        VELMORA_COMMAND("search_memories", async, search_memories, db::opener, text("query")),
        VELMORA_COMMAND("get_relationship_state", async, get_relationship_state, db::opener),
        VELMORA_COMMAND("record_session_memory", async, record_session_memory, db::opener,
                        record<model::RecordSessionMemoryRequest>("request")),
    };
    return rows;
}

}  // namespace velmora::memory
