/*
 * Runs LineReader over pipes, files, sockets and terminals and checks that the lines come out
 * whole and that, after stop(), the source still holds the bytes behind the last line taken. Pipe
 * serves short inputs written before reading starts; Source serves all the kinds, with a thread
 * that can feed more than the kernel buffers hold. The reader works on a borrowed descriptor, so
 * the tests can read what is left from the same end afterwards.
 */
#include "shell/headless/line_reader.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    // No one reads meanwhile, so the text must fit into the pipe's buffer, or the write would
    // block for good.
    void write(const std::string& text) const {
        ASSERT_EQ(::write(write_end.get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    // What is left in the pipe once the writer is gone.
    std::string rest() {
        // Reading ends at 0, which a pipe reports once its write end is closed; with that end
        // still open the loop would wait for ever.
        write_end.reset();
        std::string out;
        char buffer[256];
        for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    core::Fd read_end;
    core::Fd write_end;
};

// The closing nullopt is kept as the last element, so an expected list ends with it and an empty
// input gives a list of one.
std::vector<std::optional<std::string>> read_all(LineReader& reader) {
    std::vector<std::optional<std::string>> lines;
    do {
        lines.push_back(reader.next());
    } while (lines.back());
    return lines;
}

TEST(LineReader, SplitsTheInputIntoLines) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::optional<std::string>> lines;
    };
    const Case cases[] = {
        {"lines", "a\nbc\n", {"a", "bc", std::nullopt}},
        {"last line without a newline", "a\nlast", {"a", "last", std::nullopt}},
        {"blank lines are kept", "\n\nx\n", {"", "", "x", std::nullopt}},
        {"nothing", "", {std::nullopt}},
    };
    for (const auto& c : cases) {
        Pipe pipe;
        pipe.write(c.input);
        pipe.write_end.reset();
        LineReader reader(pipe.read_end.get());
        EXPECT_EQ(read_all(reader), c.lines) << c.name;
        EXPECT_EQ(reader.next(), std::nullopt) << c.name << ": the end stays the end";
    }
}

TEST(LineReader, StopLeavesTheRestOfTheInputUnread) {
    Pipe pipe;
    pipe.write("first\nsecond\nthird");
    LineReader reader(pipe.read_end.get());
    EXPECT_EQ(reader.next(), "first");
    reader.stop();
    EXPECT_EQ(reader.next(), std::nullopt);
    // The first line and its newline are 6 bytes; the other 12 must still be in the pipe, so the
    // reader may not keep bytes it read ahead.
    EXPECT_EQ(pipe.rest(), "second\nthird");
}

TEST(LineReader, StopFromAnotherThreadEndsAWaitingRead) {
    Pipe pipe;
    LineReader reader(pipe.read_end.get());
    // Starts as a value that next() has no input to return, so the nullopt below proves that the
    // call came back and stored its result.
    std::optional<std::string> got = "unset";
    std::thread waiting([&] { got = reader.next(); });
    reader.stop();  // returns once the reader no longer reads, whether it had started or not
    waiting.join();
    EXPECT_EQ(got, std::nullopt);
    pipe.write("later\n");
    EXPECT_EQ(pipe.rest(), "later\n") << "nothing was taken after the stop";
}

// The same input from a pipe, a file, a stream socket and a terminal, which are read in
// different ways.
enum class Kind { pipe, file, socket, terminal, raw_terminal };

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::pipe:
            return "pipe";
        case Kind::file:
            return "file";
        case Kind::socket:
            return "socket";
        case Kind::terminal:
            return "terminal";
        case Kind::raw_terminal:
            return "raw terminal";
    }
    return "?";
}

// Owns both ends of one input and the thread that writes it. A file is written in full in the
// constructor and has no thread, hence the joinable() checks.
class Source {
  public:
    Source(Kind kind, const std::string& input) {
        if (kind == Kind::file) {
            std::string pattern = "/tmp/velmora-lines-XXXXXX";
            // mkstemp puts the final name into the buffer, which is why the pattern is a writable
            // string. Unlinking at once leaves the file alive through the descriptor alone, and
            // the seek goes back to the start because reading and writing share one offset.
            m_fd.reset(::mkstemp(pattern.data()));
            ::unlink(pattern.c_str());
            EXPECT_EQ(::write(m_fd.get(), input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            ::lseek(m_fd.get(), 0, SEEK_SET);
            return;
        }
        if (kind == Kind::pipe) {
            Pipe pipe;
            m_fd = std::move(pipe.read_end);
            m_writer_end = std::move(pipe.write_end);
        } else if (kind == Kind::socket) {
            int fds[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
                throw std::runtime_error("socketpair failed");
            }
            m_fd.reset(fds[0]);
            m_writer_end.reset(fds[1]);
        } else {
            // The reader's side of a terminal in its usual canonical mode, without echo.
            m_writer_end.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
            // grantpt and unlockpt have to succeed before the other side can be opened.
            if (!m_writer_end || ::grantpt(m_writer_end.get()) != 0 ||
                ::unlockpt(m_writer_end.get()) != 0) {
                throw std::runtime_error("no terminal");
            }
            m_fd.reset(::open(::ptsname(m_writer_end.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
            termios settings{};
            ::tcgetattr(m_fd.get(), &settings);
            // With echo on, the terminal would send its input back to the writer's side, where no
            // one reads it.
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // A program driving the terminal raw: reads give whatever has arrived.
            if (kind == Kind::raw_terminal) {
                ::cfmakeraw(&settings);
            } else {
                settings.c_lflag |= ICANON;
            }
            ::tcsetattr(m_fd.get(), TCSANOW, &settings);
        }
        // More than a pipe holds: written from beside the reader. A terminal's writer stays
        // open, for its end would hang the terminal up.
        m_writer = std::thread([this, input, kind] {
            // A write may take just part of the input, so this moves on by what was taken: after
            // 65,536 bytes the next write starts at 65,536.
            std::size_t at = 0;
            while (at < input.size()) {
                const ssize_t n = ::write(m_writer_end.get(), input.data() + at, input.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            if (kind != Kind::terminal && kind != Kind::raw_terminal) m_writer_end.reset();
        });
    }
    ~Source() {
        // Destroying a joinable std::thread would end the program. The join waits for the writer,
        // so a test must leave no more unread than the kernel buffers can take.
        if (m_writer.joinable()) m_writer.join();
    }
    int fd() const { return m_fd.get(); }
    // What is still unread.
    std::string rest() {
        // Once the thread is done the writer's end is closed and the loop below can reach the end.
        // On a terminal that end stays open, so this suits pipes, files and sockets.
        if (m_writer.joinable()) m_writer.join();
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd.get(), buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    core::Fd m_fd;
    core::Fd m_writer_end;
    std::thread m_writer;
};

TEST(LineReader, TakesALineOverTheLimitWholeAndReadsOnAfterIt) {
    constexpr std::size_t limit = 100'000;
    const std::string longest(limit, 'a');
    const std::string input = "short\n" + std::string(limit + 1, 'x') + "\n" + longest + "\n" +
                              std::string(300'000, 'y') + "\nafter\nlast";
    for (const Kind kind : {Kind::pipe, Kind::file, Kind::socket}) {
        SCOPED_TRACE(name_of(kind));
        Source source(kind, input);
        LineReader reader(source.fd(), limit);
        struct Step {
            std::optional<std::string> line;
            bool too_long;
        };
        // A line over the limit gives an empty string with too_long() set, and the flag is what
        // tells it from a blank line. 100,001 bytes are one too many, 100,000 still pass, and the
        // next call clears the flag.
        const Step steps[] = {{"short", false}, {"", true},       {longest, false},
                              {"", true},       {"after", false}, {"last", false},
                              {std::nullopt, false}};
        for (const auto& step : steps) {
            EXPECT_EQ(reader.next(), step.line);
            EXPECT_EQ(reader.too_long(), step.too_long);
        }
    }
}

TEST(LineReader, ReadsAheadWithoutTakingMoreThanTheLine) {
    for (const Kind kind : {Kind::pipe, Kind::file, Kind::socket}) {
        SCOPED_TRACE(name_of(kind));
        Source source(kind, "first\nsecond\nthird");
        LineReader reader(source.fd());
        EXPECT_EQ(reader.next(), "first");
        reader.stop();
        EXPECT_EQ(source.rest(), "second\nthird");
    }
}

TEST(LineReader, ReadsManyLinesInFewReadsFromEverySource) {
    std::string input;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        lines.push_back(std::to_string(i) + std::string(100, 'a' + i % 26));
        input += lines.back() + "\n";
    }
    for (const Kind kind :
         {Kind::pipe, Kind::file, Kind::socket, Kind::terminal, Kind::raw_terminal}) {
        SCOPED_TRACE(name_of(kind));
        Source source(kind, input);
        LineReader reader(source.fd());
        // Stops after the last line, for a terminal's writer stays open and one more next() would
        // wait.
        for (const auto& line : lines) ASSERT_EQ(reader.next(), line);
        // A look and a take a line at most, where a byte at a time took a hundred.
        EXPECT_LE(reader.system_reads(), 2 * lines.size());
        reader.stop();
    }
}

TEST(LineReader, ReadsAHugeLineOverASocketInLargeReads) {
    const std::string huge(std::size_t{2} << 20, 'h');
    Source source(Kind::socket, huge + "\nnext\nrest");
    LineReader reader(source.fd());
    EXPECT_EQ(reader.next(), huge);
    // 2 MiB in under 1000 reads means more than 2,000 bytes a read on average; the next line then
    // shows that the large reads took nothing beyond the newline.
    EXPECT_LT(reader.system_reads(), std::size_t{1000});
    EXPECT_EQ(reader.next(), "next");
    reader.stop();
    EXPECT_EQ(source.rest(), "rest");
}

}  // namespace
}  // namespace velmora::shell
