#include "dispatch/dispatch.hpp"

#include <string_view>
#include <unordered_map>

#include "dispatch/command_table.hpp"
#include "host/command.hpp"

namespace velmora::dispatch {

std::string not_found_message(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

using host::Call;
using host::CommandEntry;
using host::Context;
using host::Runs;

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
