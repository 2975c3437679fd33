// get_learning_dashboard beside get_games_dashboard, the same kind of read-only screen, on one
// database in one run; the ratio is what the course's upkeep adds to a dashboard read.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "learning/clock.hpp"
#include "learning/dashboard.hpp"
#include "modes/games/game_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

struct Fixture {
    fs::path dir;
    db::Opener state = db::testing_hook::opener_at({});

    Fixture() {
        // Smoke-test mode reads the settings without the key store, as a bench must.
        ::setenv("VELMORA_QA_MODE", "1", 1);
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        auto path = db::open_database(dir);
        if (!path) std::abort();
        state = db::testing_hook::opener_at(*path);
        // The first command seeds the course; the runs below measure every later one.
        if (!learning::get_learning_dashboard(state, learning::system_now)) std::abort();
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_learning_dashboard(benchmark::State& state) {
    const learning::Clock clock = learning::system_now;
    for (auto _ : state) {
        auto out = learning::get_learning_dashboard(fixture().state, clock);
        if (!out) std::abort();
        benchmark::DoNotOptimize(out);
    }
}

void BM_games_dashboard(benchmark::State& state) {
    for (auto _ : state) {
        auto out = modes::games::get_games_dashboard(fixture().state);
        if (!out) std::abort();
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_learning_dashboard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_games_dashboard)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of the two means against its target.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            m_seconds[run.run_name.function_name] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    void print_ratio() const {
        auto ours = m_seconds.find("BM_learning_dashboard");
        auto base = m_seconds.find("BM_games_dashboard");
        if (ours == m_seconds.end() || base == m_seconds.end() || base->second <= 0) return;
        std::printf(
            "learning dashboard %.3f ms, games dashboard %.3f ms, ratio %.2f (target 2.00)\n",
            ours->second * 1e3, base->second * 1e3, ours->second / base->second);
    }

  private:
    std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
