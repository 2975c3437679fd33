#pragma once

// One running instance per data folder. The first start holds a lock on a file in the folder
// for as long as it runs; a later window start asks the first one's window to come forward, and
// any other later start is refused with a message, since two processes on one database undo
// each other's work (a delete of everything, a settings page writing back its old values).

#include <filesystem>
#include <string>

#include "host/app_handle.hpp"

namespace velmora::app {

inline constexpr std::string_view lock_file_name = "velmora.lock";

enum class InstanceStart {
    first,      // this process holds the folder
    forwarded,  // another one holds it and brought its window forward
    refused,    // another one holds it; `message` says so
};

struct InstanceClaim {
    InstanceStart start = InstanceStart::first;
    std::string message;
};

// Takes the data folder for this process (a folder that cannot be made or locked is left to the
// start-up's own failure). A window start (`window`) that finds the folder taken asks the holder
// to show its window first.
InstanceClaim claim_data_folder(const std::filesystem::path& data_dir, bool window);

// Lets go of the folder: for a restart, just before the new process starts.
void release_data_folder();
// Takes it again after a restart that could not start the new process.
void reclaim_data_folder();

// From now on, a later window start shows this process's window. Call on the main loop's thread
// once the window exists; its requests are answered from the default main context.
void answer_later_starts(host::AppHandle& app);

}  // namespace velmora::app
