#pragma once

// The page side of the desktop bridge and the text the shell exchanges with it. The page posts
// `{id, cmd, args}`; the shell answers by calling `answer_function` with the answer as its
// arguments, and calls a function the page registered (an event handler, a channel) with
// `callback_script`. Values cross as JSON text, as an argument or inside a JS string literal, and
// are parsed with JSON.parse in the page, so no answer can run as code or set a prototype.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::shell {

inline constexpr std::string_view bridge_handler_name = "velmora";

// The script injected at document start: defines `window.__VELMORA__` with
// `invoke(cmd, args) -> Promise` (a rejection carries the plain error value, never an Error
// object), `transformCallback(fn, once) -> id`, `unregisterCallback(id)`, `Channel` (numbered
// messages delivered in order; written in JSON as "__CHANNEL__:<id>"), `Resource(rid)` with
// `close()`, `listen(event, handler, {target}) -> Promise<unlisten>` and `emit(event, payload)`
// over "plugin:event|*" (a handler receives `{event, id, payload}`), and
// `convertFileSrc(path, protocol = "asset")`.
std::string_view bridge_script();

struct BridgeRequest {
    std::uint64_t id = 0;
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
};

struct BridgeMessage {
    std::optional<std::uint64_t> id;  // absent: the message cannot be answered
    std::optional<BridgeRequest> request;
    std::string error;  // why `request` is absent
};

// Reads one posted message (as JSON text). Absent or null args read as an empty object.
BridgeMessage parse_bridge_message(std::string_view json_text);

// A double-quoted JS string literal holding `text`; invalid UTF-8 is replaced, and the line
// separators U+2028/U+2029 are escaped.
std::string js_string_literal(std::string_view text);

// The body of the function an answer is delivered by, with the arguments `id`, `ok` (1 or 0) and
// `text` (the answer's JSON). The answer is a value, not script source: the page's engine would
// compile each answer's source and keep it, and an answer can be a whole history or a spoken clip.
inline constexpr std::string_view answer_function =
    "window.__VELMORA__&&window.__VELMORA__._answer(id,ok===1,text);";
// The body of the function an event reaches its handler by, with the arguments `callback` and
// `text` (the value's JSON), for the same reason: each event's own source would be kept.
inline constexpr std::string_view callback_function =
    "window.__VELMORA__&&window.__VELMORA__._callback(callback,text);";
// Calls the page's callback `callback` with `value`.
std::string callback_script(std::uint64_t callback, const nlohmann::ordered_json& value);
// Message number `index` of a channel, and its end marker (the number after the last message).
std::string channel_script(std::uint64_t channel, std::uint64_t index,
                           const nlohmann::ordered_json& message);
std::string channel_end_script(std::uint64_t channel, std::uint64_t index);
// The callback id of a channel reference ("__CHANNEL__:<id>").
std::optional<std::uint64_t> channel_reference(const nlohmann::json& value);

}  // namespace velmora::shell
