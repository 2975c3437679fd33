#pragma once

// Every program a ChildProcess runs is started under a keeper: a small forked process of ours
// that is the program's parent and the subreaper of everything the program starts. Whatever the
// program does (double forks, setsid), its descendants stay the keeper's, and the keeper ends
// them all when the program exits, when it is told to stop, or when this process dies for any
// reason (a crash or kill -9 included: the lifeline pipe it watches then closes).

#include <filesystem>
#include <string>
#include <vector>

#include "core/handle.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace velmora::core {

struct KeeperLaunch {
    std::filesystem::path program;
    std::vector<std::string> argv;  // argv[0] first
    std::filesystem::path working_dir;  // empty: this process's
    // The program's standard streams; -1 keeps this process's own.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

struct KeptChild {
    ProcessId keeper = -1;
    // Closing it makes the keeper end the program and all it started, then exit.
    Fd lifeline;
};

// Starts the keeper and, under it, the program; fails with the system's text when the program
// could not be started (it then has been reaped). The keeper's exit status is the program's: its
// exit code, or 128 + the number of the signal that ended it. SIGTERM to the keeper ends the
// program as closing the lifeline does. Callable from any thread.
Result<KeptChild> start_kept(const KeeperLaunch& launch);

}  // namespace velmora::core
