#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <utility>

namespace velmora {

// What a caller may do about a failure, set where the failure is made; callers branch on it
// instead of on the wording, which is for people.
enum class ErrorKind {
    other,
    cancelled,    // the app is closing or restarting: the work was stopped, not broken
    too_deep,     // outside JSON nests deeper than the reader goes
    not_found,    // the thing asked for is unknown to whoever was asked
    timed_out,    // the limit ran out before an answer came
    unreachable,  // no answer came from the service at all
    too_large,    // the reply went past the most the reader takes
    closed,       // the other end stopped reading: a pipe's reader is gone
};

// A failure's message with its kind. It is the message, so code that reads, extends or shows
// the text works as it did with a plain string; a string becomes an error of kind `other`.
class Error : public std::string {
  public:
    Error() = default;
    Error(std::string message) : std::string(std::move(message)) {}
    Error(const char* message) : std::string(message) {}
    Error(ErrorKind kind, std::string message) : std::string(std::move(message)), m_kind(kind) {}

    ErrorKind kind() const { return m_kind; }
    bool is(ErrorKind kind) const { return m_kind == kind; }
    const std::string& message() const { return *this; }

    // Test failures show the message, not its characters one by one.
    friend void PrintTo(const Error& error, std::ostream* out) {
        *out << '"' << error.message() << '"';
    }

  private:
    ErrorKind m_kind = ErrorKind::other;
};

// Errors are values: every fallible operation answers its value or the user-facing message.
template <class T>
using Result = std::expected<T, Error>;

// Passing an error on keeps its kind; a new text starts as `other`.
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error(kind, std::move(message)));
}

}  // namespace velmora
