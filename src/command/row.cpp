/*
 * Holds the untemplated parts of argument decoding: finding a payload member, and handing out the
 * app state and the runtime from the context. Failures become error results naming the command,
 * which stop the decoding before the handler runs.
 */
#include "command/row.hpp"

namespace velmora::command {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

Result<const json::Json*> payload_member(const CommandItem& item, std::string_view key) {
    const auto* object = std::get_if<json::Json>(&item.call.payload);
    if (object == nullptr) {
        return fail(invalid_args(
            key, item.command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                        "payload",
                        item.command, key)));
    }
    // A payload that is not an object counts as having no keys: a required argument then reports
    // its key missing, an optional one decodes to none.
    if (!object->is_object()) return static_cast<const json::Json*>(nullptr);
    auto it = object->find(key);
    if (it == object->end()) return static_cast<const json::Json*>(nullptr);
    // Points into the call's payload, so it is valid only while that call lives.
    return &*it;
}

Result<std::reference_wrapper<const host::AppState>> StateArg::decode(
    const CommandItem& item) const {
    // A missing registry and a registry without a state end in the same error.
    const host::AppState* state =
        item.context.states != nullptr ? item.context.states->get() : nullptr;
    if (state == nullptr) {
        return fail(
            fmt::format("state not managed for field `state` on command `{}`. You must "
                        "call `.manage()` before using this command",
                        item.command));
    }
    return std::cref(*state);
}

Result<std::reference_wrapper<core::Runtime>> RuntimeArg::decode(const CommandItem& item) const {
    if (item.context.runtime == nullptr) {
        return fail(fmt::format("no runtime for command `{}`", item.command));
    }
    return std::ref(*item.context.runtime);
}

std::string_view runs_name(Runs runs) {
    // Held and ordered rows also read "async" here; `lane_name` tells them apart.
    return runs == Runs::sync ? "sync" : "async";
}

std::string_view lane_name(Runs runs) {
    switch (runs) {
        case Runs::sync:
            return "sync";
        case Runs::async:
            return "async";
        case Runs::held:
            return "held";
        case Runs::ordered:
            return "ordered";
    }
    // Reached only by a value outside the enumerators.
    return "async";
}

}  // namespace velmora::command
