/*
 * Builds the table that ties command names to their handlers and to what each handler is passed,
 * such as the app handle, the database opener or the runtime. The rows whose handlers take the
 * database opener are the ones left outside stateless().
 */
#include "app/commands.hpp"

#include "app/data_commands.hpp"
#include "app/housekeeping.hpp"
#include "db/opener_arg.hpp"

namespace velmora::app {

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    // Static because the returned span only points at the rows and must stay valid after the call.
    static const CommandEntry rows[] = {
        stateless(VELMORA_COMMAND("get_app_data_path", async, get_app_data_path, handle)),
        stateless(VELMORA_COMMAND("open_app_data_folder", async, open_app_data_folder, handle)),
        stateless(VELMORA_COMMAND("get_app_version", async, get_app_version, handle)),
        stateless(VELMORA_COMMAND("notify_reply", async, notify_reply, handle,
                                  text("companionName"), text("preview"))),
        VELMORA_COMMAND("export_all_data", async, export_all_data, db::opener),
        VELMORA_COMMAND("delete_all_data", async, delete_all_data, db::opener, handle, runtime),
    };
    return rows;
}

}  // namespace velmora::app
