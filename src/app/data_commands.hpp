#pragma once

// Export and deletion of all stored data.

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "db/opener.hpp"
#include "db/wipe.hpp"
#include "host/app_handle.hpp"

namespace velmora::app {

// Everything stored, as one document whose objects keep their keys sorted at every depth; the
// settings go without their two keys.
Result<json::RawJson> export_all_data(const db::Opener& opener);

// Winds the back end down (core/quiesce.hpp) and bars new connections, then wipes every row,
// image file and credential-store entry, removes the database file with its companions, and
// restarts the application from a task on `runtime` shortly after answering. A failed wipe
// lets the process serve commands again and does not restart. When a locked keyring kept the
// keys, the answer says so and how to remove them; no restart follows and nothing is served
// until the next start, so the page keeps the message.
Result<void> delete_all_data(const db::Opener& opener, host::AppHandle& app,
                             core::Runtime& runtime);

// The first steps of delete_all_data: the wipe, then the database file, "-wal" and "-shm" once
// the connection is closed. A failed wipe keeps every file, and so does a wipe while another
// connection of the process is open (the wiped file stays in place).
Result<db::Wiped> wipe_and_remove_database(const db::Opener& opener);

// The body of the restart thread: waits 300 ms, asks the shell to restart, and ends the process
// should the shell come back.
void restart_after_wipe(host::AppHandle& app);

}  // namespace velmora::app
