#pragma once

// Starting other programs: an argument vector handed to posix_spawn, never a shell command line.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/thread_contract.hpp"

namespace velmora::core {

using ProcessId = pid_t;

// Starts `program` (a path, not looked up on PATH) with `argv`, argv[0] first; an empty `argv`
// passes the program's path alone. The child gets this process's environment and its standard
// input, output and error; every other descriptor is closed in it, its signal mask is empty and
// SIGPIPE has its default action again. The caller reaps the child with wait_for_exit, or ends
// first and leaves it to init.
VELMORA_ANY_THREAD Result<ProcessId> spawn_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& argv);

// Where the child's standard streams and working folder come from. A descriptor of -1 keeps this
// process's own stream; any other is made the child's stream (the caller keeps its copy).
struct SpawnOptions {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    std::filesystem::path working_dir;  // empty: this process's
    // The child leads a process group of its own, so that ending the group also ends what it
    // started (a launcher script's real program, say).
    bool own_process_group = false;
};

// As above, with the streams and the working folder of `options`; the error is the system's
// text alone.
Result<ProcessId> spawn_process(const std::filesystem::path& program,
                                const std::vector<std::string>& argv, const SpawnOptions& options);

// The operating system's text for an errno value.
std::string error_text(int error_number);

// The running program's file, for starting it again.
std::filesystem::path current_executable();

// Waits for the child to end: its exit status, or 128 + the number of the signal that ended it.
Result<int> wait_for_exit(ProcessId child);

}  // namespace velmora::core
