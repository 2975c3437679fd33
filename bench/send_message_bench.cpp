// A smoke-test turn (send_message through the dispatcher) in a conversation of 10 and of 5,000
// messages, on a database with 0 and with 50,000 messages in other conversations. The prompt is
// the same 20 messages in every case, so the ratios to the small case show what the turn pays for
// rows it never sends.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/sql.hpp"
#include "dispatch/dispatch.hpp"
#include "host/app_handle.hpp"
#include "host/state_registry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// The one conversation the timed turns write to. Its id can't collide with the "other-NNNN" ids,
// so the two groups of seeded rows stay apart.
constexpr std::string_view turn_conversation = "turn-conversation";
// Messages in each filler conversation. The seeding loop rounds up to whole conversations: 50,000
// messages elsewhere make 100 of them.
constexpr int other_conversation_size = 500;

// Counts events and ignores window operations: the shell is not what is measured.
class QuietAppHandle : public host::AppHandle {
  public:
    void emit(std::string_view, const nlohmann::ordered_json&) override { ++m_events; }
    bool has_main_window() override { return false; }
    Result<bool> is_visible() override { return false; }
    Result<bool> is_minimized() override { return false; }
    Result<bool> is_focused() override { return false; }
    Result<void> unminimize() override { return {}; }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<void> open(std::string_view) override { return {}; }
    void notify(std::string_view, std::string_view) override {}
    void restart() override {}
    void exit(int) override {}
    // A command that asks for the data folder gets an error; the database path reaches the
    // commands through host::AppState instead.
    Result<fs::path> app_data_dir() override { return fail("unknown path"); }

  private:
    // Atomic, so emit can be called from several threads at once without a lock.
    std::atomic<int64_t> m_events{0};
};

// Ends the process when a step fails. Unlike assert it also works in release builds, where its
// argument is still evaluated, so the set-up calls passed to it can't vanish.
void must(bool ok) {
    if (!ok) std::abort();
}

// A temporary folder with one seeded database, removed by the destructor. The seeded rows stay
// fixed; reset removes the message rows that turns add after them.
struct Fixture {
    fs::path dir;
    fs::path db_path;
    // The border between seeded messages and those of a turn: reset deletes the rows above it.
    int64_t last_seeded_rowid = 0;

    Fixture(int conversation_size, int elsewhere) {
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
        must(::mkdtemp(pattern.data()) != nullptr);
        dir = pattern;
        auto path = db::open_database(dir);
        must(path.has_value());
        db_path = *path;
        auto db = db::testing_hook::opener_at(db_path).open();
        must(db.has_value());
        // The smoke-test seed is not part of any case.
        must(db::execute(*db, "DELETE FROM conversations").has_value());
        must(db::execute(*db, "DELETE FROM conversation_sessions").has_value());
        // One transaction for the whole seed. Without it each insert would commit on its own, up
        // to 55,000 times for the messages of the largest case.
        must(db->exec("BEGIN").has_value());
        seed_conversation(*db, std::string(turn_conversation), conversation_size, 0);
        // With elsewhere at 0 the loop doesn't run; with 50,000 it runs for c = 0 to 99. Day 0
        // belongs to the turn's conversation, so the others start at 1.
        for (int c = 0; c * other_conversation_size < elsewhere; ++c) {
            seed_conversation(*db, fmt::format("other-{:04}", c), other_conversation_size, c + 1);
        }
        must(db->exec("COMMIT").has_value());
        // Settled as a database in use is: the seed's pages moved from the log into the file.
        must(db->exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
        // MAX over an empty table is NULL; COALESCE makes it 0, below the rowids SQLite assigns to
        // new rows here.
        auto rowid = db::query_int64(*db, "SELECT COALESCE(MAX(rowid), 0) FROM conversations");
        must(rowid.has_value());
        last_seeded_rowid = *rowid;
    }
    ~Fixture() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Alternating user and assistant lines one second apart, one in ten with an image.
    void seed_conversation(db::Connection& db, const std::string& id, int size, int day) {
        must(db::execute(db,
                         "INSERT INTO conversation_sessions (id, title, preview, updated_at) "
                         "VALUES (?1, 'A conversation about the weekend', 'See you then.', ?2)",
                         id, fmt::format("2025-03-{:02}T12:00:00+00:00", day % 28 + 1))
                 .has_value());
        for (int m = 0; m < size; ++m) {
            const std::string message_id = fmt::format("{}-{:05}", id, m);
            const std::string content = fmt::format(
                "Message {} of the conversation, with a few words of ordinary chat text in it.", m);
            // The index counts seconds from midnight: message 4999 is stamped 01:23:19. The
            // zero-padded ids sort as text in the same order as the times.
            must(db::execute(db,
                             "INSERT INTO conversations (id, conversation_id, role, content, "
                             "created_at, tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                             message_id, id, m % 2 ? "assistant" : "user", content,
                             fmt::format("2025-02-{:02}T{:02}:{:02}:{:02}+00:00", day % 28 + 1,
                                         m / 3600, (m / 60) % 60, m % 60),
                             int64_t{18})
                     .has_value());
            // Indexes 3, 13, 23 and so on are odd, so the images hang on assistant messages: one
            // in a conversation of 10, 500 in one of 5,000. Only the row is written here, not the
            // image file it names.
            if (m % 10 != 3) continue;
            must(db::execute(db,
                             "INSERT INTO message_attachments (id, message_id, conversation_id, "
                             "file_name, mime_type, local_path, file_size_bytes, sha256, status) "
                             "VALUES (?1, ?2, ?3, 'image.png', 'image/png', ?4, 2048, "
                             "'e3b0c44298fc1c149afbf4c8996fb924', 'attached')",
                             "att-" + message_id, message_id, id,
                             (dir / "chat-images" / (message_id + ".png")).string())
                     .has_value());
        }
    }

    // Drops what a turn added, so every iteration meets the same conversation.
    void reset(db::Connection& db) const {
        // SQLite gives a new row a rowid above the highest one present, so this condition matches
        // the turn's rows and spares the seeded ones.
        must(db::execute(db, "DELETE FROM conversations WHERE rowid > ?1", last_seeded_rowid)
                 .has_value());
    }
};

// Builds each database on first use and keeps it until the process exits. Google Benchmark may
// call the function several times per case to settle the iteration count, and seeding again each
// time would be slow. No lock guards the map, as the cases run on one thread.
Fixture& fixture(int conversation_size, int elsewhere) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[{conversation_size, elsewhere}];
    if (!slot) slot = std::make_unique<Fixture>(conversation_size, elsewhere);
    return *slot;
}

void BM_send_message(benchmark::State& state) {
    ::setenv("VELMORA_QA_MODE", "1", 1);
    auto& f = fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    QuietAppHandle app;
    host::StateRegistry states;
    must(states.manage(host::AppState{f.db_path}));
    core::Runtime runtime;
    // The context holds plain pointers to these three locals. The runtime is declared last of
    // them, so it is destroyed first, while the app handle and the registry still exist.
    const command::Context context{&app, &states, &runtime};
    // A connection of its own for the resets, opened before the loop so that opening it isn't
    // timed.
    auto cleanup = db::testing_hook::opener_at(f.db_path).open();
    must(cleanup.has_value());
    const nlohmann::json request = {
        {"request",
         {{"conversationId", turn_conversation},
          {"content", "What should we cook tonight?"},
          {"thinkingLevel", "medium"}}},
    };

    for (auto _ : state) {
        // The callback shares ownership of the promise, so the promise lives as long as the
        // callback does, whichever thread answers.
        auto promise = std::make_shared<std::promise<host::Answer>>();
        auto answered = promise->get_future();
        host::Call call{"send_message", request,
                        [promise](host::Answer answer) { promise->set_value(std::move(answer)); }};
        must(dispatch::dispatch_command(call, context));
        // Blocks until the callback has run, so the measured time goes from dispatch to the
        // answer.
        auto answer = answered.get();
        if (!answer.ok) {
            std::fprintf(stderr, "send_message failed: %s\n", answer.body.c_str());
            std::abort();
        }
        // Work that continues after the answer finishes off the clock. It must be idle before the
        // reset, or it could still write rows after the delete and the next iteration would meet a
        // longer conversation.
        state.PauseTiming();
        runtime.wait_idle();
        f.reset(*cleanup);
        state.ResumeTiming();
    }
}

// The small case on the empty database comes first because the ratios take the first result as
// their base.
BENCHMARK(BM_send_message)
    ->ArgNames({"messages", "elsewhere"})
    ->Args({10, 0})
    ->Args({5000, 0})
    ->Args({10, 50000})
    ->Args({5000, 50000})
    ->Unit(benchmark::kMillisecond);

// Prints the usual table, then each case's mean as a ratio to the 10-message case on an empty
// database.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregates such as means and medians over repetitions, and runs without iterations,
            // have no place in the ratios; the second would also divide by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The accumulated time is the total of all iterations in seconds: 0.5 s over 100
            // iterations is stored as 0.005 and printed as 5.00 ms.
            m_seconds.emplace_back(run.run_name.str(),
                                   run.real_accumulated_time / static_cast<double>(run.iterations));
        }
    }
    void print_ratios() const {
        // Without a result, or with a base of zero, there is nothing to divide by. A filter that
        // leaves out the first case makes the first one that ran the base, with ratio 1.00.
        if (m_seconds.empty() || m_seconds.front().second <= 0) return;
        const double base = m_seconds.front().second;
        for (const auto& [name, seconds] : m_seconds) {
            std::printf("%-48s %8.2f ms  ratio %.2f\n", name.c_str(), seconds * 1e3,
                        seconds / base);
        }
    }

  private:
    std::vector<std::pair<std::string, double>> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the flags it knows out of argv, so what remains for the next check is unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Comes after the run, when the reporter has gathered the cases.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
