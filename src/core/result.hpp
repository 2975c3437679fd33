#pragma once

// Errors as values: a failure's kind and its message, and the Result every fallible call answers.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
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
    busy,         // the store is locked by another connection or process
    full,         // the disk or the store has no room left
    corrupt,      // the stored file is damaged or is not what it should be
    read_only,    // the store may be read but not written
    io,           // the operating system failed a read or a write
};

// A failure: its kind, for the code that decides what to do, and its message, for people. A
// plain text becomes an error of kind `other`. Code reads the text through `message()`; an error
// does not compare with a text, so a branch on the wording cannot be written by accident.
class Error {
  public:
    Error() = default;
    Error(std::string message) : m_message(std::move(message)) {}
    Error(const char* message) : m_message(message) {}
    Error(ErrorKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

    ErrorKind kind() const { return m_kind; }
    bool is(ErrorKind kind) const { return m_kind == kind; }
    const std::string& message() const& { return m_message; }
    std::string message() && { return std::move(m_message); }

    // The same failure told after `prefix` (and before `suffix`): the kind stays.
    Error context(std::string_view prefix, std::string_view suffix = {}) const& {
        return Error(m_kind, std::string(prefix) + m_message + std::string(suffix));
    }
    Error context(std::string_view prefix, std::string_view suffix = {}) && {
        m_message.insert(0, prefix);
        m_message.append(suffix);
        return std::move(*this);
    }
    // The same kind with a text of its own, for a caller that words the failure anew.
    Error reworded(std::string message) const { return Error(m_kind, std::move(message)); }

    // Two errors are equal when kind and message are; an error and a text never compare.
    friend bool operator==(const Error&, const Error&) = default;
    friend bool operator==(const Error&, std::string_view) = delete;
    friend bool operator==(const Error&, const std::string&) = delete;
    friend bool operator==(const Error&, const char*) = delete;

    // A log line or a test failure shows the message.
    friend std::ostream& operator<<(std::ostream& out, const Error& error) {
        return out << error.m_message;
    }
    friend void PrintTo(const Error& error, std::ostream* out) {
        *out << '"' << error.m_message << '"';
    }

  private:
    ErrorKind m_kind = ErrorKind::other;
    std::string m_message;
};

// Errors are values: every fallible operation answers its value or the failure.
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
