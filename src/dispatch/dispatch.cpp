#include "dispatch/dispatch.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>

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

constexpr std::string_view startup_error = "error while running Velmora: ";

const CommandEntry* find_command(std::string_view name) {
    static const CommandIndex index = [] {
        auto joined = index_commands(command_slices());
        if (!joined) {
            // Start-up checks the table first; reaching this means it was skipped.
            std::cerr << startup_error << joined.error() << std::endl;
            std::abort();
        }
        return std::move(*joined);
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace

bool command_table_ready(std::span<const CommandSlice> slices, std::ostream& err) {
    auto index = index_commands(slices);
    if (index) return true;
    err << startup_error << index.error() << std::endl;
    return false;
}

bool dispatch_command(Call& call, const Context& context) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) return false;
    if (entry->runs == Runs::sync) {
        call.resolve(entry->invoke(entry->name, call, context));
        return true;
    }
    auto task = [entry, context, call = std::move(call)]() mutable {
        call.resolve(entry->invoke(entry->name, call, context));
    };
    if (entry->runs == Runs::held) {
        context.runtime->spawn_held(std::move(task));
    } else {
        context.runtime->spawn(std::move(task));
    }
    return true;
}

}  // namespace velmora::dispatch
