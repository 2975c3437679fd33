/*
 * Checks that an error carries a kind that survives changes to its text. The compile-time half
 * rules out comparing an error with a string or converting it to one; the runtime half wraps and
 * rewords errors and checks that the kind stays put.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "command/row.hpp"

namespace velmora {
namespace {

// An error compares with an error, never with a text: a branch on the wording does not build.
template <class A, class B>
concept comparable = requires(const A& a, const B& b) {
    a == b;
    b == a;
    a != b;
};
// Without this positive check, a concept that was false for all types would let the negative ones
// below pass.
static_assert(comparable<Error, Error>);
static_assert(!comparable<Error, const char*>);
static_assert(!comparable<Error, std::string>);
static_assert(!comparable<Error, std::string_view>);
// Nor does it stand in for its text.
static_assert(!std::is_convertible_v<Error, std::string>);
static_assert(!std::is_convertible_v<Error, std::string_view>);

TEST(Error, AWrapKeepsTheKind) {
    struct Case {
        const char* name;
        Error wrapped;
        ErrorKind kind;
        const char* message;
    };
    const Error cause(ErrorKind::busy, "database is locked");
    // The case named "moved" calls context on a temporary copy, which leaves cause intact for the
    // check after the loop.
    const Case cases[] = {
        {"prefix", cause.context("failed to save: "), ErrorKind::busy,
         "failed to save: database is locked"},
        {"prefix and suffix", cause.context("(", ")"), ErrorKind::busy, "(database is locked)"},
        {"moved", Error(cause).context("x: "), ErrorKind::busy, "x: database is locked"},
        {"reworded", cause.reworded("try again"), ErrorKind::busy, "try again"},
        {"a text", Error("plain"), ErrorKind::other, "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.wrapped.kind(), c.kind) << c.name;
        EXPECT_EQ(c.wrapped.message(), c.message) << c.name;
    }
    EXPECT_EQ(cause.message(), "database is locked") << "the wrapped error is unchanged";
    EXPECT_EQ(Error(ErrorKind::full, "a"), Error(ErrorKind::full, "a"));
    // The texts are equal here, so only the kind can tell the two errors apart.
    EXPECT_NE(Error(ErrorKind::full, "a"), Error(ErrorKind::other, "a"));
}

TEST(Error, ArgumentDecodingKeepsTheKind) {
    // Any kind but the default would do: if the wrapping rebuilt the error from its text alone,
    // the kind would fall back to other.
    const Error cause(ErrorKind::too_deep, "JSON nests deeper than 256 levels");
    const Error refused = command::invalid_args("request", "send_message", cause);
    EXPECT_EQ(refused.kind(), ErrorKind::too_deep);
    EXPECT_EQ(refused.message(),
              "invalid args `request` for command `send_message`: JSON nests deeper than 256 "
              "levels");
}

}  // namespace
}  // namespace velmora
