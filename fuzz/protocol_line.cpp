// The two readers of a protocol line: the window's bridge message and the headless shell's
// request line (a strict object read through the bounded parser, its id echoed and its args
// handed on as the call's payload).

#include <glib.h>

#include <string>

#include "core/json.hpp"
#include "core/json_strict.hpp"
#include "harness.hpp"
#include "host/call.hpp"
#include "shell/bridge_protocol.hpp"

namespace {

using velmora::json::Json;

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
    const auto answer = velmora::host::error_answer(message.request->cmd);
    const std::string script = shell::answer_script(message.request->id, answer);
    VELMORA_FUZZ_CHECK(script.find_first_of("\n\r") == std::string::npos);
    VELMORA_FUZZ_CHECK(safe_literal(shell::js_string_literal(message.request->cmd)));
}

void headless_line(std::string_view text) {
    auto request = velmora::json::parse_bounded(text);
    if (!request) {
        velmora::fuzz::note("headless", request);
        return;
    }
    const Json id = request->is_object() && request->contains("id") ? (*request)["id"] : Json();
    const std::string echoed = velmora::json::dump(id);
    VELMORA_FUZZ_CHECK(g_utf8_validate(echoed.data(), static_cast<gssize>(echoed.size()), nullptr));
    if (!request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
        velmora::fuzz::note("headless", "invalid request");
        return;
    }
    velmora::host::Call call;
    call.name = (*request)["cmd"].get<std::string>();
    call.payload = request->contains("args") ? (*request)["args"] : Json::object();
    velmora::fuzz::note("headless", "call");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    bridge_message(text);
    headless_line(text);
    return 0;
}
