#pragma once

// What a game's action handler tells the turn engine to do with one turn.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "model/modes.hpp"

namespace velmora::modes::games {

struct TurnInput {
    std::string_view action;
    const json::Json& payload;
    std::string_view companion_name;
    std::string_view mode_status;
};

struct TurnOutcome {
    enum class Kind { refuse, save, ask_reply, complete };
    Kind kind = Kind::save;
    std::string message;                          // refuse
    std::optional<model::ModeFeedback> feedback;  // save
    std::string prompt;                           // ask_reply: the mode's instructions
    std::string fallback;                         // ask_reply: the line without a model
    // ask_reply: applies the companion's line to the state; the turn is then saved.
    std::function<void(const model::ModeFeedback&)> after_reply;

    static TurnOutcome refuse(std::string message) {
        TurnOutcome out;
        out.kind = Kind::refuse;
        out.message = std::move(message);
        return out;
    }
    static TurnOutcome save(std::optional<model::ModeFeedback> feedback = std::nullopt) {
        TurnOutcome out;
        out.feedback = std::move(feedback);
        return out;
    }
    static TurnOutcome ask(std::string prompt, std::string fallback,
                           std::function<void(const model::ModeFeedback&)> after) {
        TurnOutcome out;
        out.kind = Kind::ask_reply;
        out.prompt = std::move(prompt);
        out.fallback = std::move(fallback);
        out.after_reply = std::move(after);
        return out;
    }
    static TurnOutcome complete() {
        TurnOutcome out;
        out.kind = Kind::complete;
        return out;
    }
};

// The text under `key` of an object payload; empty when missing or not a string.
inline std::string payload_text(const json::Json& payload, std::string_view key) {
    if (!payload.is_object()) return {};
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A stored counter may be edited to its limit; it stops there instead of wrapping.
template <class T>
T saturating_increment(T value) {
    return value == std::numeric_limits<T>::max() ? value : value + 1;
}

}  // namespace velmora::modes::games
