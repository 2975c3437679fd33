#include "dispatch/dispatch.hpp"

#include <string_view>
#include <unordered_map>

#include "dispatch/command.hpp"
#include "dispatch/command_table.hpp"

namespace velmora::dispatch {

Answer success_answer(std::string json_text) {
    return {true, std::move(json_text)};
}

Answer error_answer(std::string_view message) {
    return {false, json::dump(json::Json(std::string(message)))};
}

std::string not_found_message(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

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
    if (!object->is_object()) return static_cast<const json::Json*>(nullptr);
    auto it = object->find(key);
    if (it == object->end()) return static_cast<const json::Json*>(nullptr);
    return &*it;
}

Result<std::reference_wrapper<const app::AppState>> StateArg::decode(
    const CommandItem& item) const {
    const app::AppState* state =
        item.context.states != nullptr ? item.context.states->get() : nullptr;
    if (state == nullptr) {
        return fail(
            fmt::format("state not managed for field `state` on command `{}`. You must "
                        "call `.manage()` before using this command",
                        item.command));
    }
    return std::cref(*state);
}

namespace {

const CommandEntry* find_command(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const CommandEntry*> map;
        for (const auto& entry : command_table()) map.emplace(entry.name, &entry);
        return map;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace

bool dispatch_command(Call& call, const Context& context) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) return false;
    if (entry->runs == Runs::sync) {
        call.resolve(entry->invoke(entry->name, call, context));
        return true;
    }
    context.runtime->spawn([entry, context, call = std::move(call)]() mutable {
        call.resolve(entry->invoke(entry->name, call, context));
    });
    return true;
}

}  // namespace velmora::dispatch
