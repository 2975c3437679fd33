/*
 * Holds both ends of the page bridge: the script that runs in the page, and the functions that
 * read what it posts and write the calls back into it. The page numbers each call,
 * parse_bridge_message turns the posted text into a request or an error, and the answer settles
 * the promise kept under that number. Channel messages go the other way, as script text addressed
 * to a callback id the page handed out. The C++ side keeps no state between calls.
 */
#include "shell/bridge_protocol.hpp"

#include <fmt/format.h>

#include "core/strict_reader.hpp"
#include "shell/member_text.hpp"

namespace velmora::shell {

namespace {

// Calls and callbacks are numbered separately, each from 1. An answer removes its call before
// settling it, so a second answer with that id is ignored. A channel counts from 0 and parks early
// messages: if 1 arrives before 0, it waits, and both are delivered once 0 is there. With the end
// marker at 2, the callback is dropped when messages 0 and 1 are through. For calls made with
// bytes set to true, "[1,2,3]" has two commas and so gives a Uint8Array of 3; a space, a leading
// zero or a value above 255 falls back to JSON.parse.
constexpr std::string_view script = R"js((function () {
  'use strict';
  if (window.__VELMORA__) return;
  var pending = new Map();
  var callbacks = new Map();
  var nextCallId = 1;
  var nextCallbackId = 1;

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      var id = nextCallId++;
      pending.set(id, { resolve: resolve, reject: reject, bytes: !!(options && options.bytes === true) });
      try {
        // Channels and other objects with toJSON travel as their references.
        var plain = args === undefined ? {} : JSON.parse(JSON.stringify(args));
        window.webkit.messageHandlers.velmora.postMessage({ id: id, cmd: String(cmd), args: plain });
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      if (typeof fn === 'function') fn(value);
    });
    return id;
  }

  function unregisterCallback(id) { callbacks.delete(id); }

  // Delivers numbered messages strictly in order; the end marker's number closes the channel.
  function Channel(onmessage) {
    var self = this;
    var next = 0;
    var early = new Map();
    var endAt = -1;
    this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
    this.id = transformCallback(function (packet) {
      if (packet && packet.end === true) endAt = packet.index; else early.set(packet.index, packet.message);
      while (early.has(next)) {
        var message = early.get(next);
        early.delete(next);
        next += 1;
        try { self.onmessage(message); } catch (e) { console.error(e); }
      }
      if (endAt >= 0 && next >= endAt) unregisterCallback(self.id);
    });
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };

  function Resource(rid) { this.rid = rid; }
  Resource.prototype.close = function () {
    return invoke('plugin:resources|close', { rid: this.rid });
  };

  function listen(event, handler, options) {
    var target = options && options.target !== undefined ? options.target : { kind: 'Any' };
    if (typeof target === 'string') target = { kind: 'Window', label: target };
    var handlerId = transformCallback(handler);
    return invoke('plugin:event|listen', { event: String(event), target: target, handler: handlerId })
      .then(function (eventId) {
        return function unlisten() {
          unregisterCallback(handlerId);
          return invoke('plugin:event|unlisten', { event: String(event), eventId: eventId });
        };
      });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload });
  }

  function convertFileSrc(path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(String(path));
  }

  // An answer of byte values ("[1,2,3]", as the host writes it) read straight into a Uint8Array:
  // JSON.parse would build an array of numbers first, several times the bytes' size in garbage
  // for every spoken reply. Anything else gives null and is read as JSON.
  function byteArray(text) {
    var n = text.length;
    if (n < 2 || text.charCodeAt(0) !== 91 || text.charCodeAt(n - 1) !== 93) return null;
    var count = n === 2 ? 0 : 1;
    for (var i = 1; i < n - 1; i++) if (text.charCodeAt(i) === 44) count++;
    var out = new Uint8Array(count), k = 0, v = -1;
    for (var j = 1; j < n - 1; j++) {
      var c = text.charCodeAt(j);
      if (c === 44) {
        if (v < 0) return null;
        out[k++] = v;
        v = -1;
      } else if (c >= 48 && c <= 57) {
        if (v === 0) return null;
        v = (v < 0 ? 0 : v * 10) + (c - 48);
        if (v > 255) return null;
      } else return null;
    }
    if (count > 0) {
      if (v < 0) return null;
      out[k] = v;
    }
    return out;
  }

  function answer(id, ok, text) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var value = ok && call.bytes ? byteArray(text) : null;
    if (value === null) {
      try { value = JSON.parse(text); } catch (e) { call.reject('invalid answer'); return; }
    }
    if (ok) call.resolve(value); else call.reject(value);
  }

  function callback(id, text) {
    var fn = callbacks.get(id);
    if (!fn) return;
    try { fn(JSON.parse(text)); } catch (e) { console.error(e); }
  }

  var bridge = {};
  [['invoke', invoke], ['transformCallback', transformCallback],
   ['unregisterCallback', unregisterCallback], ['Channel', Channel], ['Resource', Resource],
   ['listen', listen], ['emit', emit], ['convertFileSrc', convertFileSrc]].forEach(function (e) {
    Object.defineProperty(bridge, e[0], { value: e[1], enumerable: true });
  });
  Object.defineProperty(bridge, '_answer', { value: answer });
  Object.defineProperty(bridge, '_callback', { value: callback });
  Object.freeze(bridge);
  Object.defineProperty(window, '__VELMORA__', { value: bridge });
})();
)js";

// Accepts whole numbers from 0 up; 7.0 is a float to the JSON library and is refused. The sign is
// checked before the cast, because -1 would otherwise become 18446744073709551615.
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

// Three outcomes: a request with its id, an error with an id to answer to, or an error alone. The
// id is read before cmd and args so that a fault in either can still be reported to the waiting
// call.
BridgeMessage parse_bridge_message(std::string_view json_text) {
    BridgeMessage out;
    auto parsed = json::parse_bounded(json_text);
    if (!parsed) {
        // Still answerable when the id can be read, so the page's promise settles.
        out.error = "invalid bridge message: " + parsed.error().message();
        // The recovered text goes through the same id rules as a normal message, so a negative or
        // fractional id stays absent here as well.
        if (auto id_text = recovered_id_text(json_text)) {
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
    // Missing or null args keep the empty object BridgeRequest starts with; an array or a plain
    // value is an error.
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

// JSON quoting does most of the work, including the surrounding quotes and the escaping of quotes,
// backslashes and control characters.
std::string js_string_literal(std::string_view text) {
    std::string quoted = nlohmann::json(std::string(text))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A JSON string holds these two only as raw characters; JS source must not.
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9. The match covers three bytes: the
        // step of 2 plus the loop's own increment passes them all.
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

// The value is encoded twice: first to JSON, then that text to a JS string, which the page parses
// back. Callback 7 with true gives a call of _callback(7,"true"). The leading test makes the
// script do nothing in a page without the bridge.
std::string callback_script(std::uint64_t callback, const nlohmann::ordered_json& value) {
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return fmt::format("window.__VELMORA__&&window.__VELMORA__._callback({},{});", callback,
                       js_string_literal(text));
}

// Here `channel` is a callback id in the page. Indexes must start at 0 and leave no gap, or the
// page holds back everything after the missing number.
std::string channel_script(std::uint64_t channel, std::uint64_t index,
                           const nlohmann::ordered_json& message) {
    return callback_script(channel, {{"index", index}, {"message", message}});
}

// After messages 0, 1 and 2 the index is 3. A channel that sent nothing ends with 0, which closes
// it at once.
std::string channel_end_script(std::uint64_t channel, std::uint64_t index) {
    return callback_script(channel, {{"index", index}, {"end", true}});
}

// Reads the form the page's Channel takes in JSON: for "__CHANNEL__:42" the digits give 4, then 4
// * 10 + 2 = 42. The bare prefix, a sign or a space gives no id.
std::optional<std::uint64_t> channel_reference(const nlohmann::json& value) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > 32) {
        return std::nullopt;
    }
    std::uint64_t id = 0;
    for (char c : text.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return id;
}

}  // namespace velmora::shell
