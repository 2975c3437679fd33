/*
 * Empties the user tables in one transaction, then removes the attachment files and clears the
 * keyring. The paths are read first, and the steps that cannot be rolled back wait for the commit.
 * Settings go too, as they are rows of `profile`.
 */
#include "db/wipe.hpp"

#include <string>
#include <vector>

#include "db/asset_files.hpp"
#include "db/columns.hpp"
#include "db/sql.hpp"
#include "keyring/secrets.hpp"

namespace velmora::db {
namespace {

// Referring tables go before the tables they refer to without a cascade.
constexpr std::string_view wipe_statements[] = {
    "DELETE FROM mode_events",
    "DELETE FROM mode_sessions",
    "DELETE FROM conversations",
    "DELETE FROM conversation_sessions",
    "DELETE FROM provider_artifacts",
    "DELETE FROM generated_assets",
    "DELETE FROM message_attachments",
    "DELETE FROM episodes",
    "DELETE FROM preferences",
    "DELETE FROM memory_vectors",
    "DELETE FROM semantic_facts",
    "DELETE FROM procedural_preferences",
    "DELETE FROM relationship_events",
    "DELETE FROM language_vocabulary_progress",
    "DELETE FROM language_lessons",
    "DELETE FROM language_vocabulary_catalog",
    "DELETE FROM language_curriculum_items",
    "DELETE FROM language_profiles",
    "DELETE FROM language_course_seed",
    "DELETE FROM profile",
    "UPDATE relationship_state SET trust_level = 0.5, warmth_level = 0.5, "
    "attachment_level = 0.5, unresolved_threads = '[]', current_arc = NULL, "
    "total_conversations = 0, total_messages = 0, last_meaningful_interaction_at = NULL",
};

}  // namespace

Result<Wiped> wipe_all_data(Connection& db) {
    // Has to run before the deletes, since message_attachments is where these paths are taken
    // from.
    auto paths = query_records(db, "SELECT local_path FROM message_attachments",
                               [](Statement& row) { return read_text(row, 0); });
    if (!paths) return fail(std::move(paths.error()));

    {
        auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
        if (!transaction) return fail(std::move(transaction.error()));
        // A failed statement returns before the commit, with files and keys untouched.
        for (auto sql : wipe_statements) {
            if (auto ok = execute(db, sql); !ok) return fail(std::move(ok.error()));
        }
        if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    }

    const auto folder = database_folder(db);
    // Had the files gone before the commit, a failed wipe could leave rows naming deleted files.
    for (const auto& path : *paths) db::remove_asset_file(folder, path);
    // Keys that could not be cleared are reported inside a successful answer, because the rows are
    // already gone.
    return Wiped{.keys_kept = !keyring::clear_all_secrets()};
}

}  // namespace velmora::db
