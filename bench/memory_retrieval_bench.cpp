// retrieve_memories on 1,000, 10,000 and 50,000 episodes (plus facts and events) with
// 1,536-dimension vectors, beside its floors in the same run: cosine over the same floats
// already in memory (once computing Σv² per vector, once with Σv² known, as a cache keeps it), a
// plain SQLite read of the same vector rows, and a read of the keys alone from the compact stamps
// table the app reads (no vector text is touched). The first turn (cold cache) is compared with
// cosine plus the plain read; later turns (warm cache) with the cosine of known squares plus the
// keys. The ratios are printed for every repetition and, with several, as their median. Last, the
// process's resident memory with every size's vectors cached.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/database.hpp"
#include "db/memory_vectors.hpp"
#include "db/opener_testing.hpp"
#include "memory/retrieval.hpp"
#include "memory/vector_cache.hpp"
#include "memory/vectors.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// Length of both the stored vectors and the queries. As floats one vector is 1,536 * 4 = 6,144
// bytes, so the 60,000 vectors of the largest size take about 369 MB.
constexpr int dims = 1536;

// One seeded database together with the same vectors as floats, so the cosine floors work on what
// the seed stored. Every tenth episode adds a fact and an event, each with a vector of its own:
// 1,000 episodes give 1,200 vectors. The temporary directory is removed with the object.
struct Fixture {
    fs::path dir;
    fs::path db_path;
    std::vector<std::vector<float>> vectors;  // every stored vector, as floats
    std::vector<float> squares;               // Σv² of each
    std::vector<float> query;

    explicit Fixture(int episodes) {
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        auto path = db::open_database(dir);
        if (!path) std::abort();
        db_path = *path;
        // The fixed seed repeats the same sequence in each fixture. The query is drawn before any
        // stored vector, so all sizes search with the same query; moving that draw would change
        // this.
        std::mt19937 random(42);
        std::normal_distribution<float> normal;
        auto next_vector = [&] {
            std::vector<float> v(dims);
            // With a deviation of 0.03 the expected sum of squares is 1,536 * 0.0009, about 1.38,
            // so the vectors come out a little longer than unit length.
            for (float& x : v) x = normal(random) * 0.03f;
            return v;
        };
        query = next_vector();
        auto db = db::testing_hook::opener_at(db_path).open();
        // A single transaction spans the whole seed, 2,400 rows for 1,000 episodes, so SQLite
        // doesn't commit each insert separately.
        if (!db || !db->exec("BEGIN")) std::abort();
        auto vector_row = db::Statement::prepare(
            *db,
            "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json) VALUES "
            "(?1, ?2, ?3, ?4)");
        auto episode = db::Statement::prepare(
            *db,
            "INSERT INTO episodes (id, summary, importance, created_at) VALUES (?1, ?2, ?3, "
            "datetime('now', ?4))");
        auto fact = db::Statement::prepare(
            *db,
            "INSERT INTO semantic_facts (id, fact_key, fact_value, category, confidence, "
            "conflict_state, created_at, updated_at) VALUES (?1, ?2, 'value', 'other', 0.8, "
            "'active', datetime('now'), datetime('now'))");
        auto event = db::Statement::prepare(
            *db,
            "INSERT INTO relationship_events (id, event_type, summary, emotional_intensity, "
            "source_episode_id) VALUES (?1, 'moment', 'an event', 0.6, ?2)");
        if (!vector_row || !episode || !fact || !event) std::abort();
        // Keeps the float copy and writes its JSON text in the same step, so seeding gives each
        // entry of vectors one row. The row id is the source id with a prefix, as in
        // "vec-ep-000001", the id BM_retrieve_after_write uses later.
        auto add_vector = [&](std::string_view type, const std::string& source) {
            vectors.push_back(next_vector());
            (void)vector_row->reset();
            (void)vector_row->bind(1, std::string_view("vec-" + source));
            (void)vector_row->bind(2, type);
            (void)vector_row->bind(3, std::string_view(source));
            (void)vector_row->bind(4, std::string_view(memory::embedding_to_json(vectors.back())));
            if (!vector_row->run()) std::abort();
        };
        // Importance and age cycle with different periods, 100 and 120, so they don't move in
        // lockstep: episode 125 has importance 25 and is 5 days old.
        for (int i = 0; i < episodes; ++i) {
            const std::string id = fmt::format("ep-{:06}", i);
            (void)episode->reset();
            (void)episode->bind(1, std::string_view(id));
            (void)episode->bind(2, std::string_view(fmt::format("Episode {} of the user", i)));
            (void)episode->bind(3, int64_t{i % 100});
            (void)episode->bind(4, std::string_view(fmt::format("-{} day", i % 120)));
            if (!episode->run()) std::abort();
            add_vector("episode", id);
            // Runs at i = 0, 10, 20 and so on. The event names the episode inserted just above as
            // its source, so the episode row has to come first.
            if (i % 10 == 0) {
                const std::string fid = fmt::format("fact-{:06}", i);
                (void)fact->reset();
                (void)fact->bind(1, std::string_view(fid));
                (void)fact->bind(2, std::string_view(fid));
                if (!fact->run()) std::abort();
                add_vector("semantic_fact", fid);
                const std::string eid = fmt::format("event-{:06}", i);
                (void)event->reset();
                (void)event->bind(1, std::string_view(eid));
                (void)event->bind(2, std::string_view(id));
                if (!event->run()) std::abort();
                add_vector("relationship_event", eid);
            }
        }
        if (!db->exec("COMMIT")) std::abort();
        // Filled in the order of vectors, so squares[i] belongs to vectors[i];
        // BM_cosine_known_squares pairs the two by index.
        for (const auto& v : vectors) squares.push_back(memory::sum_of_squares(v));
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Keyed by episode count. The map's order is what lets largest_fixture take the last entry, and
// its static lifetime keeps the databases on disk until the process exits.
std::map<int, std::unique_ptr<Fixture>>& fixtures() {
    static std::map<int, std::unique_ptr<Fixture>> all;
    return all;
}

// Seeds a size the first time a benchmark asks for it and hands the same fixture to later ones, so
// sizes left out by a filter are never built. The benchmarks call it before their loops, which
// keeps the seeding out of the measured time.
Fixture& fixture(int episodes) {
    auto& slot = fixtures()[episodes];
    if (!slot) slot = std::make_unique<Fixture>(episodes);
    return *slot;
}

model::SettingsPayload settings() {
    model::SettingsPayload s;
    s.memory_retrieval_count = 10;
    return s;
}

// The one call that the cold, warm and after-write benchmarks all time, with the same arguments,
// so their figures differ only by the state of the cache. An error or an empty block aborts, since
// a turn that found nothing would look fast.
void retrieve(Fixture& f, db::Connection& db) {
    auto block = memory::retrieve_memories(db, "Sam", settings(), "hello", f.query);
    if (!block || block->empty()) std::abort();
    benchmark::DoNotOptimize(block);
}

// Empties the vector cache before every iteration with the clock stopped, so each timed turn has
// to load the vectors again. The connection stays open throughout, so the cold part is the vector
// cache and not the database connection.
void BM_retrieve_cold(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    auto db = db::testing_hook::opener_at(f.db_path).open();
    if (!db) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        memory::clear_vector_cache();
        state.ResumeTiming();
        retrieve(f, *db);
    }
}

// Clears whatever an earlier benchmark left in the cache, then runs one untimed turn to fill it
// for this database. Without that turn the first measured iteration would be a cold one.
void BM_retrieve_warm(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    auto db = db::testing_hook::opener_at(f.db_path).open();
    if (!db) std::abort();
    memory::clear_vector_cache();
    retrieve(f, *db);
    for (auto _ : state) retrieve(f, *db);
}

// The turn right after a vector row was written (here the same text again, as a new stamp),
// so the kept vectors must be brought up to the write; the write itself is not timed.
void BM_retrieve_after_write(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    auto db = db::testing_hook::opener_at(f.db_path).open();
    if (!db) std::abort();
    // Starts from a filled cache, as the warm benchmark does, so the first timed turn has only the
    // write to catch up with.
    memory::clear_vector_cache();
    retrieve(f, *db);
    const std::string text = memory::embedding_to_json(f.vectors[1]);
    for (auto _ : state) {
        state.PauseTiming();
        // The id and source id are those the seed gave the episode at i = 1, so a size needs at
        // least two episodes for the row to exist beforehand.
        if (!db::upsert_memory_vector(*db, "vec-ep-000001", "episode", "ep-000001", text)) {
            std::abort();
        }
        state.ResumeTiming();
        retrieve(f, *db);
    }
}

// The floor without stored squares: each call gets only the two vectors. The results are summed
// and the sum handed to DoNotOptimize, so the compiler can't drop the calls.
void BM_raw_cosine(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        float sum = 0.0f;
        for (const auto& v : f.vectors) sum += memory::cosine_similarity(f.query, v);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_cosine_known_squares(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Computed inside the loop because each turn brings its own query: one sum per iteration,
        // while the stored vectors' sums come ready from the fixture.
        const float query_squares = memory::sum_of_squares(f.query);
        float sum = 0.0f;
        for (std::size_t i = 0; i < f.vectors.size(); ++i) {
            sum += memory::cosine_similarity(f.query, query_squares, f.vectors[i], f.squares[i]);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Shared body of the two SQLite floors: runs the given statements in turn and copies every column
// into a string. The fixture is chosen by range(0), so a benchmark that calls this must be
// registered with an Arg.
void plain_read(benchmark::State& state, std::initializer_list<const char*> sqls) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::abort();
    }
    for (auto _ : state) {
        std::vector<std::string> cells;
        // Room for four cells per vector. BM_plain_read selects two columns and BM_read_keys
        // three, so at 1,200 vectors the 4,800 places cover the 2,400 cells of the former without
        // regrowing.
        cells.reserve(f.vectors.size() * 4);
        for (const char* sql : sqls) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    // SQLite's text pointer is good only until the next step or finalize, so it is
                    // copied at once; NULL becomes an empty string.
                    const auto* text = sqlite3_column_text(stmt, i);
                    cells.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                }
            }
            sqlite3_finalize(stmt);
        }
        benchmark::DoNotOptimize(cells);
    }
    sqlite3_close(db);
}

void BM_plain_read(benchmark::State& state) {
    plain_read(state, {"SELECT source_id, embedding_json FROM memory_vectors"});
}

// The keys a warm turn reads, from the same table and in the same three reads (one per kind).
void BM_read_keys(benchmark::State& state) {
    plain_read(state, {"SELECT id, source_id, stamp FROM memory_vector_stamps "
                       "WHERE source_type = 'episode' AND usable",
                       "SELECT id, source_id, stamp FROM memory_vector_stamps "
                       "WHERE source_type = 'semantic_fact' AND usable",
                       "SELECT id, source_id, stamp FROM memory_vector_stamps "
                       "WHERE source_type = 'relationship_event' AND usable"});
}

// The sizes here and in the registrations below must match the strings in print_ratios, which
// looks results up by the argument's text. A size added only here would run but get no ratio.
BENCHMARK(BM_retrieve_cold)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_retrieve_warm)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_retrieve_after_write)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_cosine)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cosine_known_squares)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_read)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_keys)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Prints the usual table, then per size the figures and the two ratios: for every repetition
// and, with several, the median of each; with only aggregates reported, from the medians.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Skips runs without iterations, which would divide by zero below.
            if (run.iterations == 0) continue;
            const double seconds =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Iteration) {
                // Repetitions are appended as they are reported, so index i means the same
                // repetition in every benchmark's list, and print_ratios can combine the lists by
                // index.
                m_repetitions[run.run_name.function_name][run.run_name.args].push_back(seconds);
            } else if (run.aggregate_name == "median") {
                m_medians[run.run_name.function_name][run.run_name.args] = seconds;
            }
        }
    }
    // Not const, because times() and the median lookup use operator[], which adds an empty entry
    // for a name that isn't there.
    void print_ratios() {
        for (const char* size : {"1000", "10000", "50000"}) {
            // The shortest of the seven lists sets how many complete repetitions there are. Five
            // repetitions of everything give 5; if a filter drops one benchmark, its list is empty
            // and the count is 0.
            const std::size_t count = std::min(
                {times("BM_retrieve_cold", size).size(), times("BM_retrieve_warm", size).size(),
                 times("BM_retrieve_after_write", size).size(), times("BM_raw_cosine", size).size(),
                 times("BM_cosine_known_squares", size).size(), times("BM_plain_read", size).size(),
                 times("BM_read_keys", size).size()});
            std::vector<double> colds, warms, writes;
            for (std::size_t i = 0; i < count; ++i) {
                const Figures figures = at([&](const char* name) {
                    return times(name, size)[i];
                });
                // Drops a repetition whose denominators are zero before any ratio is taken.
                if (!figures.usable()) continue;
                if (count > 1) std::printf("repetition %zu, ", i + 1);
                figures.print(size);
                colds.push_back(figures.cold_ratio());
                warms.push_back(figures.warm_ratio());
                writes.push_back(figures.write_ratio());
            }
            // A spread needs at least two values, so a single repetition gets only its own line.
            if (colds.size() > 1) {
                std::printf(
                    "%s episodes, median (min-max) of %zu repetitions: cold / (cosine + "
                    "read) %s, warm / (cosine of known squares + keys) %s, after a write "
                    "/ (cosine of known squares + keys) %s\n",
                    size, colds.size(), spread(colds).c_str(), spread(warms).c_str(),
                    spread(writes).c_str());
            }
            // Reached when some benchmark has no per-repetition times, as when only aggregates are
            // reported. An absent median counts as 0; with no medians at all, usable() is false
            // and the size prints nothing.
            if (count == 0) {
                const Figures figures = at([&](const char* name) {
                    auto it = m_medians[name].find(size);
                    return it == m_medians[name].end() ? 0.0 : it->second;
                });
                if (!figures.usable()) continue;
                std::printf("medians, ");
                figures.print(size);
            }
        }
    }

  private:
    // The seven times for one size and the ratios drawn from them. For example, cold 30 ms against
    // cosine 12 ms and read 8 ms is 30 / 20 = 1.50. Check usable() first, as the ratios divide
    // without a test of their own.
    struct Figures {
        double cold, warm, after_write, cosine, known_squares, read, keys;  // milliseconds
        bool usable() const { return cosine + read > 0 && known_squares + keys > 0; }
        double cold_ratio() const { return cold / (cosine + read); }
        double warm_ratio() const { return warm / (known_squares + keys); }
        double write_ratio() const { return after_write / (known_squares + keys); }
        void print(const char* size) const {
            std::printf(
                "%s episodes: cold %.2f ms, warm %.2f ms, after a write %.2f ms, raw cosine %.2f "
                "ms, cosine of known squares %.2f ms, plain read %.2f ms, keys %.2f ms; cold / "
                "(cosine + read) %.2f, warm / (cosine of known squares + keys) %.2f, after a "
                "write / (cosine of known squares + keys) %.2f\n",
                size, cold, warm, after_write, cosine, known_squares, read, keys, cold_ratio(),
                warm_ratio(), write_ratio());
        }
    };
    // Calls the given lookup once per benchmark and turns seconds into milliseconds. The values
    // fill Figures by position, so this list and the struct's fields must stay in the same order.
    template <typename Seconds>
    static Figures at(Seconds seconds) {
        return {seconds("BM_retrieve_cold") * 1e3,
                seconds("BM_retrieve_warm") * 1e3,
                seconds("BM_retrieve_after_write") * 1e3,
                seconds("BM_raw_cosine") * 1e3,
                seconds("BM_cosine_known_squares") * 1e3,
                seconds("BM_plain_read") * 1e3,
                seconds("BM_read_keys") * 1e3};
    }
    // Needs at least one value, since it dereferences the minimum and maximum. The values 1.2, 1.5
    // and 1.3 give "1.30 (1.20-1.50)".
    static std::string spread(const std::vector<double>& values) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        return fmt::format("{:.2f} ({:.2f}-{:.2f})", median(values), *low, *high);
    }
    // Takes a copy because sorting would disturb the caller's order. An even count averages the
    // middle two, so 1, 2, 3, 4 gives 2.5; the list must not be empty.
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    // Gives an empty list for a benchmark that didn't run, which is how the count in print_ratios
    // drops to 0. Later insertions into a std::map don't move its elements, so the reference stays
    // good.
    const std::vector<double>& times(const std::string& name, const std::string& size) {
        return m_repetitions[name][size];
    }
    // Benchmark name, then argument text such as "1000", then seconds per iteration.
    std::map<std::string, std::map<std::string, std::vector<double>>> m_repetitions;
    std::map<std::string, std::map<std::string, double>> m_medians;
};

// Null when no benchmark built a fixture, for instance when a filter matched none. Otherwise it
// points into a fixture held by the static map, so it stays valid through the end of main.
const fs::path* largest_fixture() {
    const auto& all = fixtures();
    return all.empty() ? nullptr : &all.rbegin()->second->db_path;
}

long resident_mb();

// The memory a process holding the database's every vector in the cache keeps.
int resident_after_turns(std::string_view db_path) {
    auto db = db::testing_hook::opener_at(fs::path(db_path)).open();
    if (!db) return 1;
    // Taken after the connection is open, so the growth printed below comes from the turns and not
    // from opening the database.
    const long before = resident_mb();
    std::vector<float> query(dims, 0.01f);
    // The first turn starts with nothing cached in this process; the next two show what remains
    // once the vectors are held.
    for (int turn = 0; turn < 3; ++turn) {
        auto block = memory::retrieve_memories(*db, "Sam", settings(), "hello", query);
        if (!block || block->empty()) return 1;
    }
    std::printf("fresh process, %s: resident memory (VmRSS) %ld MB before the first turn, "
                "%ld MB after three turns\n",
                std::string(db_path).c_str(), before, resident_mb());
    return 0;
}

// Reads the figure from Linux's /proc and rounds down to whole megabytes, so 2,047 kB gives 1.
// Returns -1 if the file can't be opened or has no such line.
long resident_mb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // A space in the scanf format matches any run of whitespace, so the padding before the
        // number doesn't matter.
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb < 0 ? -1 : kb / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode, started by the command at the end of main. It has to be handled before the
    // benchmark library sees the arguments, which would reject the flag as unrecognized. The
    // prefix is 11 characters long, so substr(11) leaves the database path.
    if (argc == 2 && std::string_view(argv[1]).starts_with("--resident=")) {
        return resident_after_turns(std::string_view(argv[1]).substr(11));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    std::fflush(stdout);  // the child's line comes after these
    // A fresh process of its own, so the fixtures' floats and the floors do not count.
    if (const fs::path* largest = largest_fixture()) {
        // The process id is put in here, in the parent, because /proc/self in the command would
        // refer to whichever process resolved it. The child opens the parent's database, which
        // still exists because the fixtures are destroyed only after main returns.
        const std::string command =
            fmt::format("'/proc/{}/exe' --resident='{}'", ::getpid(), largest->string());
        // system() waits for the child, and a nonzero status, such as the 1 returned after a
        // failed turn, becomes this program's failure too.
        if (std::system(command.c_str()) != 0) return 1;
    }
    return 0;
}
