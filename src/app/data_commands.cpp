#include "app/data_commands.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/json_writer.hpp"
#include "core/quiesce.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "db/asset_files.hpp"
#include "db/connection_gate.hpp"
#include "db/history_text.hpp"
#include "db/memory_reads.hpp"
#include "db/settings_store.hpp"
#include "db/wipe.hpp"
#include "memory/vector_cache.hpp"
#include "memory/writing.hpp"
#include "model/memory.hpp"
#include "model/settings.hpp"

namespace velmora::app {
namespace {

// How long a connection of a command that just ended (a quick one on the main thread) may
// take to close once the runtime's work has ended.
constexpr std::chrono::milliseconds connection_grace{1000};

// Removes what the image folders hold, rows or no rows (an imported avatar has none). A folder
// that is a link is left alone, so nothing outside the data directory is reached.
void empty_image_folders(const std::filesystem::path& data_dir) {
    namespace fs = std::filesystem;
    for (auto name : db::image_folders) {
        const fs::path folder = data_dir / name;
        std::error_code error;
        if (fs::symlink_status(folder, error).type() != fs::file_type::directory) continue;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

}  // namespace

Result<json::RawJson> export_all_data(const db::Opener& opener) {
    auto db = opener.open(db::Access::read);
    if (!db) return fail(std::move(db.error()));

    // The memory read creates a missing relationship row; done here, before the snapshot, since
    // a write inside it fails at once once another connection has written.
    if (auto state_row = db::load_relationship_state(*db); !state_row) {
        return fail(std::move(state_row.error()));
    }
    // One snapshot for everything read below.
    auto snapshot = db::Transaction::begin(*db);
    if (!snapshot) return fail(std::move(snapshot.error()));

    // The small parts are records; the two lists go from their rows into the text. A failure
    // is reported in the order conversations, messages, settings, memories.
    auto settings = db::load_settings_without_keys(*db);
    auto memories = db::load_memory_browser(*db);

    constexpr auto sorted = json::KeyOrder::sorted;
    json::RawJson out;
    json::Writer writer(out.text);
    writer.begin_object();
    writer.key("conversations");
    if (auto ok = db::write_conversation_list(*db, writer, sorted); !ok) {
        return fail(std::move(ok.error()));
    }
    writer.key("export_version");
    writer.integer(1);
    writer.key("exported_at");
    writer.string(time::now_rfc3339());
    writer.key("memories");
    if (memories) json::write_record(writer, *memories, sorted);
    writer.key("messages");
    if (auto ok = db::write_all_messages(*db, writer, sorted); !ok) {
        return fail(std::move(ok.error()));
    }
    if (!settings) return fail(std::move(settings.error()));
    if (!memories) return fail(std::move(memories.error()));
    if (auto ok = snapshot->commit(); !ok) return fail(std::move(ok.error()));

    writer.key("settings");
    json::write_record(writer, settings->value_or(model::default_settings()), sorted,
                       {"apiKey", "imageApiKey"});
    writer.end_object();
    return out;
}

// What delete-everything answers when the keyring kept the keys. The page shows it in place of
// the restart, which would take it away.
constexpr std::string_view keys_kept_message =
    "The API keys are still in the keyring: it stayed locked (its unlock prompt was dismissed). "
    "Everything else was deleted. Unlock the keyring and remove them with `secret-tool clear "
    "service com.quentrel.velmora` and `secret-tool clear service velmora`, then start Velmora "
    "again.";

Result<db::Wiped> wipe_and_remove_database(const db::Opener& opener) {
    // The idle connection kept between commands would hold the files removed below, and its own
    // close would later delete a new log by name.
    db::close_idle_connection();
    memory::advance_memory_generation();
    db::Wiped outcome;
    {
        auto db = opener.open_exclusive();
        if (!db) return fail(std::move(db.error()));
        auto wiped = db::wipe_all_data(*db);
        memory::clear_vector_cache(opener.db_path().string());
        if (!wiped) return fail(std::move(wiped.error()));
        outcome = *wiped;
    }  // closed before its files go

    empty_image_folders(opener.data_dir());
    // Removing a file that another connection holds would leave it writing into a file nobody
    // opens again; the wiped file serves the next start just as well.
    if (db::open_connection_count() > 0) {
        std::fputs("WARNING: the wiped database stays in place: a connection still holds it\n",
                   stderr);
        std::fflush(stderr);
        return outcome;
    }
    // The database first: a companion left behind by a crash is removed at the next start, a
    // database left without its log could come back with rows the wipe removed.
    const std::filesystem::path& file = opener.db_path();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::remove(file.string() + suffix, ignored);
    }
    return outcome;
}

void restart_after_wipe(host::AppHandle& app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.restart();
    // restart() ends the process when it works.
    std::fputs("WARNING: failed to restart after deleting all data\n", stderr);
    std::fflush(stderr);
    std::_Exit(0);
}

Result<void> delete_all_data(const db::Opener& opener, host::AppHandle& app,
                             core::Runtime& runtime) {
    // Nothing may run, write or hold the database while its rows and files go: new commands
    // are refused, transfers and children cancelled, and the work in flight gets its bounded
    // time; then no connection may open but the wipe's own.
    const bool settled = core::quiesce(runtime);
    db::bar_new_connections();
    const auto grace = settled ? connection_grace : std::chrono::milliseconds(0);
    if (!settled || !db::wait_until_no_connection(std::chrono::steady_clock::now() + grace)) {
        std::fputs("WARNING: deleting all data while earlier work still runs\n", stderr);
        std::fflush(stderr);
    }
    auto wiped = wipe_and_remove_database(opener);
    if (!wiped) {
        // No restart follows: the process serves commands again.
        db::allow_new_connections();
        core::resume();
        return fail(std::move(wiped.error()));
    }
    if (wiped->keys_kept) {
        // The page keeps the message instead of a restart. Commands are taken again, so this
        // answer is not taken for the wind-down's, but the database stays barred: nothing may
        // write into the wiped store before a new start.
        std::fprintf(stderr, "WARNING: %s\n", std::string(keys_kept_message).c_str());
        std::fflush(stderr);
        core::resume();
        return fail(std::string(keys_kept_message));
    }
    // A runtime task rather than a bare thread, so a shell that drains the runtime before it
    // ends (the headless one at the end of its input) still restarts.
    runtime.spawn([&app] { restart_after_wipe(app); });
    return {};
}

}  // namespace velmora::app
