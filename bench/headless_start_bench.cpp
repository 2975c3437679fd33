// `velmora --headless` from start to its first answer (`get_app_version`), beside a C program
// that loads the same non-GUI libraries and answers one line; the ratio is what our start-up
// costs over loading those libraries.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view request = "{\"id\":1,\"cmd\":\"get_app_version\",\"args\":{}}\n";

// One data folder for every run, so each start after the first opens an existing database as a
// user's start does.
struct Home {
    fs::path dir;
    Home() {
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("VELMORA_QA_MODE", "", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bench-bus", 1);
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Home& home() {
    static Home instance;
    return instance;
}

// Starts the program on two pipes, sends the request and reads up to the end of the first line
// it writes; closing its input and reaping it are not timed.
void answer_once(const std::vector<std::string>& argv, benchmark::State* state = nullptr) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (::write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        std::abort();
    std::string answer;
    char buffer[4096];
    while (answer.find('\n') == std::string::npos) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) std::abort();
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (state) state->PauseTiming();
    if (answer.find("\"ok\":true") == std::string::npos) std::abort();
    ::close(in[1]);
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (state) state->ResumeTiming();
}

void BM_headless_start(benchmark::State& state) {
    home();
    // The first start creates the database; the timed ones open it.
    answer_once({VELMORA_BIN, "--headless"});
    for (auto _ : state) answer_once({VELMORA_BIN, "--headless"}, &state);
}

void BM_one_line_answer(benchmark::State& state) {
    home();
    for (auto _ : state) answer_once({ONE_LINE_ANSWER_BIN}, &state);
}

BENCHMARK(BM_headless_start)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_one_line_answer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the ratio of the two means.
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
        auto ours = m_seconds.find("BM_headless_start");
        auto floor = m_seconds.find("BM_one_line_answer");
        if (ours == m_seconds.end() || floor == m_seconds.end() || floor->second <= 0) return;
        std::printf("headless start %.2f ms, one-line C program %.2f ms, ratio %.2f\n",
                    ours->second * 1e3, floor->second * 1e3, ours->second / floor->second);
    }

  private:
    std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
