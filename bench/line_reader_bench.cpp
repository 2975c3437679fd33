// The headless request reader on a pseudo-terminal driven raw (a program feeding the headless
// shell through a pty), beside plain block reads of the same bytes from the same kind of
// terminal: the ratio is what taking the input line by line costs. At a read per byte it was a
// few hundred; in blocks it stays near one whatever the size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/handle.hpp"
#include "shell/headless/line_reader.hpp"

namespace {

using namespace velmora;

constexpr std::size_t line_length = 100;

// A raw terminal fed `lines` lines of 100 bytes from beside the reader.
class RawTerminal {
  public:
    explicit RawTerminal(std::size_t lines) {
        m_writer.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!m_writer || ::grantpt(m_writer.get()) != 0 || ::unlockpt(m_writer.get()) != 0) {
            std::abort();
        }
        m_reader.reset(::open(::ptsname(m_writer.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios settings{};
        ::tcgetattr(m_reader.get(), &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(m_reader.get(), TCSANOW, &settings);
        std::string text;
        for (std::size_t i = 0; i < lines; ++i) text += std::string(line_length - 1, 'a') + "\n";
        m_feed = std::thread([this, text = std::move(text)] {
            std::size_t at = 0;
            while (at < text.size()) {
                const ssize_t n = ::write(m_writer.get(), text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        });
    }
    ~RawTerminal() { m_feed.join(); }
    int fd() const { return m_reader.get(); }

  private:
    core::Fd m_writer;
    core::Fd m_reader;
    std::thread m_feed;
};

void BM_line_reader(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        RawTerminal terminal(lines);
        shell::LineReader reader(terminal.fd());
        for (std::size_t i = 0; i < lines; ++i) {
            auto line = reader.next();
            if (!line) std::abort();
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines * line_length));
}

void BM_block_reads(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        RawTerminal terminal(lines);
        std::size_t left = lines * line_length;
        while (left > 0) {
            const ssize_t n = ::read(terminal.fd(), buffer.data(), buffer.size());
            if (n <= 0) std::abort();
            left -= static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines * line_length));
}

// 100 KB and 1 MB of lines.
BENCHMARK(BM_line_reader)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_block_reads)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of the reader to the block reads at each size.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            m_seconds[run.benchmark_name()] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    void print_ratios() const {
        for (const char* size : {"1000", "10000"}) {
            auto ours = m_seconds.find(std::string("BM_line_reader/") + size);
            auto base = m_seconds.find(std::string("BM_block_reads/") + size);
            if (ours == m_seconds.end() || base == m_seconds.end() || base->second <= 0) continue;
            std::printf("%s lines: reader %.3f ms, block reads %.3f ms, ratio %.2f\n", size,
                        ours->second * 1e3, base->second * 1e3, ours->second / base->second);
        }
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
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
