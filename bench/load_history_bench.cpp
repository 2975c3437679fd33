// load_history against a plain SQLite read of the same rows, on one database in one run; the
// ratio is our overhead over SQLite itself.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/conversations.hpp"
#include "db/database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// Together these make 200 * 100 = 20,000 messages, a total BM_load_history checks as a literal, so
// a change to either constant has to be carried over there.
constexpr int conversation_count = 200;
constexpr int messages_per_conversation = 100;

// Owns a temporary directory and the seeded database in it for as long as the object lives. The
// benchmarks take only db_path from it and open their own connections.
struct Fixture {
    fs::path dir;
    fs::path db_path;

    Fixture() {
        // mkdtemp writes the final name over the six X's in place, so it needs a mutable buffer,
        // and the string is the directory's real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        auto path = db::open_database(dir);
        if (!path) std::abort();
        db_path = *path;
        seed();
    }
    ~Fixture() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void seed() {
        auto db = db::open_connection(db_path);
        // All 200 + 20,000 + 2,000 = 22,200 inserts share one transaction; outside one, SQLite
        // would commit after every insert.
        if (!db || !db->exec("BEGIN")) std::abort();
        auto session = db::Statement::prepare(
            *db,
            "INSERT INTO conversation_sessions (id, title, preview, updated_at) "
            "VALUES (?1, ?2, ?3, ?4)");
        auto message = db::Statement::prepare(
            *db,
            "INSERT INTO conversations (id, conversation_id, role, content, created_at, "
            "tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        auto attachment = db::Statement::prepare(
            *db,
            "INSERT INTO message_attachments (id, message_id, conversation_id, file_name, "
            "mime_type, local_path, file_size_bytes, sha256, status) VALUES (?1, ?2, ?3, "
            "'image.png', 'image/png', ?4, 2048, 'e3b0c44298fc1c149afbf4c8996fb924', "
            "'attached')");
        if (!session || !message || !attachment) std::abort();
        // Counts messages across all conversations and is not reset per conversation, which keeps
        // the ids unique: c = 3, m = 7 gives n = 307 and "msg-000307".
        int n = 0;
        for (int c = 0; c < conversation_count; ++c) {
            const std::string cid = fmt::format("conv-{:04}", c);
            (void)session->reset();
            (void)session->bind(1, std::string_view(cid));
            (void)session->bind(2, std::string_view("A conversation about the weekend"));
            (void)session->bind(3, std::string_view("Sounds like a plan, see you then."));
            (void)session->bind(4, std::string_view(fmt::format("2025-03-01 10:{:02}:00", c % 60)));
            if (!session->run()) std::abort();
            // The timestamp advances one second per message, so m = 75 is 00:01:15. Each
            // conversation repeats the same 100 times, which leaves ties between conversations for
            // the reader's ordering to settle.
            for (int m = 0; m < messages_per_conversation; ++m, ++n) {
                const std::string mid = fmt::format("msg-{:06}", n);
                (void)message->reset();
                (void)message->bind(1, std::string_view(mid));
                (void)message->bind(2, std::string_view(cid));
                (void)message->bind(3, std::string_view(m % 2 ? "assistant" : "user"));
                (void)message->bind(
                    4, std::string_view(fmt::format("Message {} of the conversation, with a few "
                                                    "words of ordinary chat text in it.",
                                                    m)));
                (void)message->bind(
                    5, std::string_view(fmt::format("2025-03-01T{:02}:{:02}:{:02}+00:00", m / 3600,
                                                    (m / 60) % 60, m % 60)));
                (void)message->bind(6, int64_t{18});
                if (!message->run()) std::abort();
                // 100 is a multiple of 10, so each conversation gets ten attachments, at m = 0,
                // 10, ... 90. Those are even, so they hang on "user" messages. Only the row is
                // written here; no image is created at local_path.
                if (n % 10 == 0) {
                    (void)attachment->reset();
                    (void)attachment->bind(1, std::string_view("att-" + mid));
                    (void)attachment->bind(2, std::string_view(mid));
                    (void)attachment->bind(3, std::string_view(cid));
                    (void)attachment->bind(
                        4, std::string_view((dir / "chat-images" / (mid + ".png")).string()));
                    if (!attachment->run()) std::abort();
                }
            }
        }
        if (!db->exec("COMMIT")) std::abort();
    }
};

// Built on the first call and destroyed at normal process exit, which is when the directory is
// removed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_load_history(benchmark::State& state) {
    auto db = db::open_connection(fixture().db_path);
    if (!db) std::abort();
    for (auto _ : state) {
        auto history = db::load_history(*db);
        // A failed or short load aborts the run, so it can't pass for a fast one.
        if (!history || history->messages.size() != 20000) std::abort();
        benchmark::DoNotOptimize(history);
    }
}

// The same rows read with the C API into plain strings: the floor for any reader.
void BM_plain_sqlite(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fixture().db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        std::abort();
    }
    // Sessions with their message counts, then messages, then attachments. The seed adds no
    // generated_assets rows, so the left join still yields each attachment, with NULL in the
    // generated columns.
    const char* queries[] = {
        "SELECT sessions.id, sessions.title, sessions.preview, sessions.updated_at, "
        "COALESCE(message_counts.message_count, 0), sessions.compaction_count, "
        "sessions.provider_thread_id, sessions.provider_thread_provider, sessions.mode "
        "FROM conversation_sessions AS sessions LEFT JOIN (SELECT conversation_id, COUNT(*) AS "
        "message_count FROM conversations GROUP BY conversation_id) AS message_counts "
        "ON message_counts.conversation_id = sessions.id "
        "ORDER BY datetime(sessions.updated_at) DESC, sessions.id DESC",
        "SELECT id, conversation_id, role, content, created_at, tokens FROM conversations "
        "ORDER BY datetime(created_at) ASC, rowid ASC",
        "SELECT attachments.*, generated.prompt, generated.provider, generated.model, "
        "generated.remote_url, generated.provider_file_id FROM message_attachments AS "
        "attachments LEFT JOIN generated_assets AS generated ON generated.attachment_id = "
        "attachments.id WHERE attachments.message_id IS NOT NULL "
        "ORDER BY datetime(attachments.created_at) ASC, attachments.id ASC",
    };
    for (auto _ : state) {
        std::vector<std::string> cells;
        // The first two queries alone give 200 * 9 + 20,000 * 6 = 121,800 cells. Reserving at once
        // spares the vector from regrowing and moving its strings as it fills.
        cells.reserve(200000);
        for (const char* sql : queries) {
            sqlite3_stmt* stmt = nullptr;
            // Preparing sits inside the timed loop, so each iteration pays for compiling the three
            // statements as well as stepping them.
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const int columns = sqlite3_column_count(stmt);
                for (int i = 0; i < columns; ++i) {
                    // The pointer holds only until the next step or finalize, hence the copy. A
                    // NULL column gives a null pointer, which std::string must not be built from,
                    // so it becomes an empty cell.
                    const auto* text = sqlite3_column_text(stmt, i);
                    cells.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                }
            }
            sqlite3_finalize(stmt);
        }
        benchmark::DoNotOptimize(cells);
    }
    // sqlite3_close refuses while statements are open, so it relies on the finalize after each
    // query.
    sqlite3_close(db);
}

BENCHMARK(BM_load_history)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_sqlite)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of the two means.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregates such as mean or stddev are passed over, as are runs without iterations,
            // which would divide by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The accumulated time covers all iterations: 0.5 s over 50 gives 0.01 s each. With
            // repetitions, a later one replaces the earlier entry under the same name.
            m_seconds[run.run_name.function_name] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    // Call after the benchmarks have run. It prints nothing if a filter left either one out.
    void print_ratio() const {
        auto ours = m_seconds.find("BM_load_history");
        auto floor = m_seconds.find("BM_plain_sqlite");
        if (ours == m_seconds.end() || floor == m_seconds.end() || floor->second <= 0) return;
        std::printf("load_history %.2f ms, plain SQLite %.2f ms, ratio %.2f\n", ours->second * 1e3,
                    floor->second * 1e3, ours->second / floor->second);
    }

  private:
    std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Seeds before any benchmark starts, yet after the argument check, so a mistyped flag ends the
    // program without building a database.
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
