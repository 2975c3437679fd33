// The two readers of a protocol line: the window's bridge message and the headless shell's
// request line (a strict object read through the bounded parser, its id echoed and its args
// handed on as the call's payload).

#include <glib.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/strict_reader.hpp"
#include "harness.hpp"
#include "host/call.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/headless/request_line.hpp"
#include "shell/member_text.hpp"

namespace {

// JS source may not hold a raw line break or U+2028/U+2029 inside a string literal.
bool safe_literal(const std::string& literal) {
    return g_utf8_validate(literal.data(), static_cast<gssize>(literal.size()), nullptr) &&
           literal.find_first_of("\n\r") == std::string::npos &&
           literal.find("\xE2\x80\xA8") == std::string::npos &&
           literal.find("\xE2\x80\xA9") == std::string::npos && literal.size() >= 2 &&
           literal.front() == '"' && literal.back() == '"';
}

void bridge_message(std::string_view text) {
    namespace shell = velmora::shell;
    const auto message = shell::parse_bridge_message(text);
    VELMORA_FUZZ_CHECK(message.request.has_value() == message.error.empty());
    if (!message.request) {
        velmora::fuzz::note("bridge", message.error);
        return;
    }
    VELMORA_FUZZ_CHECK(message.id && *message.id == message.request->id);
    VELMORA_FUZZ_CHECK(message.request->args.is_object());
    velmora::fuzz::note("bridge", "ok");
    VELMORA_FUZZ_CHECK(safe_literal(shell::js_string_literal(message.request->cmd)));
}

// The shell's own line handling with a dispatcher that answers at once: every line that is not
// blank gets exactly one answer line, valid JSON, whose id is the sent id's text unchanged.
void headless_line(std::string_view text) {
    namespace shell = velmora::shell;
    const auto request = shell::read_request_line(text);
    velmora::fuzz::note("headless", request.error.empty() ? std::string("call") : request.error);
    std::vector<std::string> written;
    const shell::CallDispatcher dispatch = [](velmora::host::Call& call) {
        if (call.name.size() % 2 == 1) return false;
        call.resolve(velmora::host::error_answer(call.name));
        return true;
    };
    shell::handle_request_line(text, dispatch,
                               [&written](const std::string& line) { written.push_back(line); });
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) {
        VELMORA_FUZZ_CHECK(written.empty());
        return;
    }
    VELMORA_FUZZ_CHECK(written.size() == 1);
    const std::string& line = written.front();
    VELMORA_FUZZ_CHECK(g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr));
    VELMORA_FUZZ_CHECK(line.find_first_of("\n\r") == std::string::npos);
    auto answer = velmora::json::parse_bounded(line);
    VELMORA_FUZZ_CHECK(answer.has_value() && answer->is_object());
    const auto echoed = shell::top_level_member_text(line, "id");
    VELMORA_FUZZ_CHECK(echoed && *echoed == request.id);
    // Where the line could be read, the echo means the same value the parser saw.
    auto parsed = velmora::json::parse_bounded(text);
    if (parsed && parsed->is_object() && parsed->contains("id"))
        VELMORA_FUZZ_CHECK((*answer)["id"] == (*parsed)["id"]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    bridge_message(text);
    headless_line(text);
    return 0;
}
