/*
 * Gathers the modules' command slices, joins copies of their rows into one table and indexes rows
 * by name. The table is built once, on first use, while an index is built afresh on each call.
 */
#include "dispatch/command_table.hpp"

#include <fmt/format.h>

#include "app/commands.hpp"
#include "codex/commands.hpp"
#include "db/commands.hpp"
#include "learning/commands.hpp"
#include "llm/commands.hpp"
#include "media/commands.hpp"
#include "memory/commands.hpp"
#include "modes/commands.hpp"
#include "platform/commands.hpp"

namespace velmora::dispatch {

std::span<const CommandSlice> command_slices() {
    static const CommandSlice slices[] = {
        app::commands(),      db::commands(),    media::commands(),
        memory::commands(),   codex::commands(), llm::commands(),
        platform::commands(), modes::commands(), learning::commands()};
    return slices;
}

std::span<const command::CommandEntry> command_table() {
    static const std::vector<command::CommandEntry> joined = [] {
        std::vector<command::CommandEntry> rows;
        for (const auto& slice : command_slices())
            rows.insert(rows.end(), slice.begin(), slice.end());
        return rows;
    }();
    return joined;
}

Result<CommandIndex> index_commands(std::span<const CommandSlice> slices) {
    CommandIndex index;
    for (const auto& slice : slices) {
        for (const auto& entry : slice) {
            // The stored pointers refer to the slices' own rows, not to the joined copies, so
            // those rows must outlive the index. On a repeated name emplace inserts nothing and
            // returns false.
            if (!index.emplace(entry.name, &entry).second) {
                return fail(fmt::format("the command `{}` is listed twice", entry.name));
            }
        }
    }
    return index;
}

}  // namespace velmora::dispatch
