#include "dispatch/dispatch.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "command/row.hpp"
#include "core/quiesce.hpp"
#include "core/runtime.hpp"
#include "dispatch/command_table.hpp"

namespace velmora::dispatch {

std::string not_found_message(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

using command::CommandEntry;
using command::Context;
using command::Runs;
using host::Call;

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

namespace {

void answer_here(const CommandEntry& entry, Call& call, const Context& context) {
    host::Answer answer = entry.invoke(entry.name, call, context);
    // A failure while the process winds down is the wind-down's doing (a cancelled transfer, a
    // barred database): the caller learns the one cause it can act on.
    if (!answer.ok && !core::taking_commands()) {
        answer = host::error_answer(core::restarting_message);
    }
    call.resolve(std::move(answer));
}

// Starts a command whose turn has come: a sync or ordered one runs here (the dispatching thread
// or the serial lane's worker), an async or held one goes to its pool and the caller does not
// wait for it.
void start(const CommandEntry* entry, Call call, const Context& context) {
    if (entry->runs == Runs::sync || entry->runs == Runs::ordered || context.runtime == nullptr) {
        answer_here(*entry, call, context);
        return;
    }
    auto task = [entry, context, call = std::move(call)]() mutable {
        answer_here(*entry, call, context);
    };
    if (entry->runs == Runs::held) {
        context.runtime->spawn_held(std::move(task));
    } else {
        context.runtime->spawn(std::move(task));
    }
}

}  // namespace

bool dispatch_command(Call& call, const Context& context) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) return false;
    // The process is about to be replaced (core/quiesce.hpp): nothing new may start, write or
    // open the database.
    if (!core::taking_commands()) {
        call.resolve(host::error_answer(core::restarting_message));
        return true;
    }
    core::Runtime* runtime = context.runtime;
    // A sync command runs here whatever waits in the ordered lane (a sync row reads no state). One
    // that reads state must see what an ordered command before it wrote, so it joins the lane
    // behind it; the lane only starts it, so an async one never holds the lane.
    const bool behind_ordered =
        runtime != nullptr && entry->runs != Runs::sync &&
        (entry->runs == Runs::ordered || (!entry->stateless && runtime->serial_busy()));
    if (!behind_ordered) {
        start(entry, std::move(call), context);
        return true;
    }
    runtime->spawn_serial([entry, context, call = std::move(call)]() mutable {
        start(entry, std::move(call), context);
    });
    return true;
}

}  // namespace velmora::dispatch
