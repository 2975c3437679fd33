#pragma once

// Every program a ChildProcess runs is started under a keeper: a small forked process of ours
// that is the program's parent and the subreaper of everything the program starts. Whatever the
// program does (double forks, setsid), its descendants stay the keeper's, and the keeper ends
// them all when the program exits, when it is told to stop, or when this process dies for any
// reason (a crash or kill -9 included: the lifeline pipe it watches then closes).
//
// Where the system allows it the keeper is the first process of a PID namespace of its own, so
// the kernel ends the whole tree with the keeper, even when the keeper itself is killed. The
// keeper is named "velmora-keeper", so a kill by the app's name does not reach it.

#include <filesystem>
#include <string>
#include <vector>

#include "core/handle.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/thread_contract.hpp"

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

// How the keepers of this process hold their programs' descendants.
enum class KeeperConfinement {
    pid_namespace,           // a PID namespace of its own (privileged)
    user_and_pid_namespace,  // the same inside a user namespace mapping only our own ids
    process_group,           // neither allowed: the keeper's subreaper sweep and group kills
};

// Found out once, with a throwaway child, on first use.
KeeperConfinement keeper_confinement();
// Finds it out again, for this process as it stands now (its ids and the system's rules).
KeeperConfinement probe_keeper_confinement();

inline constexpr const char* keeper_name = "velmora-keeper";

// Starts the keeper and, under it, the program; fails with the system's text when the program
// could not be started (it then has been reaped). The keeper's exit status is the program's: its
// exit code, or 128 + the number of the signal that ended it. SIGTERM to the keeper ends the
// program as closing the lifeline does.
VELMORA_ANY_THREAD Result<KeptChild> start_kept(const KeeperLaunch& launch);

}  // namespace velmora::core
