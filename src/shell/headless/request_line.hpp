#pragma once

// One line of the headless protocol: {"id":...,"cmd":"...","args":{...}} in, one answer line out.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/call.hpp"

namespace velmora::shell {

struct RequestLine {
    // The id's JSON text as sent (a 30-digit number keeps every digit), less any white space
    // between its tokens so that the answer stays one line; "null" when the line has no id or
    // cannot be read.
    std::string id = "null";
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    // Set when the line is no request: the message to answer.
    std::string error;
};

// Reads the line through the bounded parser, so deep nesting is refused before anything walks it.
RequestLine read_request_line(std::string_view line);

// {"id":<id>,"ok":true,"result":<body>} or {"id":<id>,"ok":false,"error":<body>}.
std::string answer_line(std::string_view id, const host::Answer& answer);

// Answers a line: a request goes to `dispatch` (false: no such command) with a resolver that
// writes its answer; anything else is answered with an error at once. Blank lines are skipped.
// `write` gets each answer line and may be called later, from another thread.
using LineWriter = std::function<void(const std::string&)>;
using CallDispatcher = std::function<bool(host::Call&)>;

// The requests dispatched and not answered yet, so that a process about to be replaced can
// answer each of them, once, before it goes.
class RequestsInFlight {
  public:
    std::uint64_t add(std::string id);
    // Writes the answer line of the request unless it was answered already.
    void answer(std::uint64_t token, const host::Answer& answer, const LineWriter& write);
    // Answers every request still waiting with `answer`; their own answers are dropped later.
    void answer_all(const host::Answer& answer, const LineWriter& write);

  private:
    std::mutex m_mutex;
    std::uint64_t m_next = 0;
    std::map<std::uint64_t, std::string> m_waiting;
};

void handle_request_line(std::string_view line, const CallDispatcher& dispatch,
                         const LineWriter& write, RequestsInFlight* in_flight = nullptr);

}  // namespace velmora::shell
