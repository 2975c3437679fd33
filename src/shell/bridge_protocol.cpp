#include "shell/bridge_protocol.hpp"

#include <fmt/format.h>

#include "core/json_strict.hpp"
#include "shell/member_text.hpp"

namespace velmora::shell {

namespace {

constexpr std::string_view script = R"js((function () {
  'use strict';
  if (window.__VELMORA__) return;
  var pending = new Map();
  var listeners = new Map();
  var nextCallId = 1;
  var nextListenerId = 1;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCallId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        window.webkit.messageHandlers.velmora.postMessage({
          id: id, cmd: String(cmd), args: args === undefined ? {} : args
        });
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function listen(event, handler) {
    var name = String(event);
    var id = nextListenerId++;
    var group = listeners.get(name);
    if (!group) { group = new Map(); listeners.set(name, group); }
    group.set(id, handler);
    return function unlisten() { group.delete(id); };
  }

  function answer(id, ok, text) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var value;
    try { value = JSON.parse(text); } catch (e) { call.reject('invalid answer'); return; }
    if (ok) call.resolve(value); else call.reject(value);
  }

  function emit(event, text) {
    var group = listeners.get(event);
    if (!group || group.size === 0) return;
    var payload = JSON.parse(text);
    Array.from(group.entries()).forEach(function (entry) {
      try { entry[1]({ event: event, id: entry[0], payload: payload }); }
      catch (e) { console.error(e); }
    });
  }

  var bridge = {};
  Object.defineProperty(bridge, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(bridge, 'listen', { value: listen, enumerable: true });
  Object.defineProperty(bridge, '_answer', { value: answer });
  Object.defineProperty(bridge, '_emit', { value: emit });
  Object.freeze(bridge);
  Object.defineProperty(window, '__VELMORA__', { value: bridge });
})();
)js";

std::optional<std::uint64_t> id_value(const nlohmann::json& id) {
    if (!id.is_number_integer()) return std::nullopt;
    if (id.is_number_unsigned()) return id.get<std::uint64_t>();
    auto value = id.get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> read_id(const nlohmann::json& message) {
    auto it = message.find("id");
    if (it == message.end()) return std::nullopt;
    return id_value(*it);
}

}  // namespace

std::string_view bridge_script() {
    return script;
}

BridgeMessage parse_bridge_message(std::string_view json_text) {
    BridgeMessage out;
    auto parsed = json::parse_bounded(json_text);
    if (!parsed) {
        out.error = "invalid bridge message";
        if (parsed.error() != json::too_deep_message()) return out;
        // Still answerable when the id can be read.
        out.error += ": " + parsed.error();
        if (auto id_text = shallow_id_text(json_text)) {
            if (auto id = json::parse_bounded(*id_text)) out.id = id_value(*id);
        }
        return out;
    }
    auto& message = *parsed;
    if (!message.is_object()) {
        out.error = "invalid bridge message";
        return out;
    }
    out.id = read_id(message);
    if (!out.id) {
        out.error = "invalid bridge message";
        return out;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        out.error = "invalid bridge call: cmd must be a string";
        return out;
    }
    BridgeRequest request;
    request.id = *out.id;
    request.cmd = cmd->get<std::string>();
    auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) {
            out.error = "invalid bridge call: args must be an object";
            return out;
        }
        request.args = std::move(*args);
    }
    out.request = std::move(request);
    return out;
}

std::string js_string_literal(std::string_view text) {
    std::string quoted = nlohmann::json(std::string(text))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A JSON string holds these two only as raw characters; JS source must not.
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\xE2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
            (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
            out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += quoted[i];
        }
    }
    return out;
}

std::string answer_script(std::uint64_t id, const host::Answer& answer) {
    return fmt::format("window.__VELMORA__&&window.__VELMORA__._answer({},{},{});", id,
                       answer.ok ? "true" : "false", js_string_literal(answer.body));
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
    auto text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return fmt::format("window.__VELMORA__&&window.__VELMORA__._emit({},{});",
                       js_string_literal(event), js_string_literal(text));
}

}  // namespace velmora::shell
