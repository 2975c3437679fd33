#include "shell/headless/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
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
    void write(const std::string& text) const {
        ASSERT_EQ(::write(write_end.get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    // What is left in the pipe once the writer is gone.
    std::string rest() {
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
    EXPECT_EQ(pipe.rest(), "second\nthird");
}

TEST(LineReader, StopFromAnotherThreadEndsAWaitingRead) {
    Pipe pipe;
    LineReader reader(pipe.read_end.get());
    std::optional<std::string> got = "unset";
    std::thread waiting([&] { got = reader.next(); });
    reader.stop();  // returns once the reader no longer reads, whether it had started or not
    waiting.join();
    EXPECT_EQ(got, std::nullopt);
    pipe.write("later\n");
    EXPECT_EQ(pipe.rest(), "later\n") << "nothing was taken after the stop";
}

}  // namespace
}  // namespace velmora::shell
