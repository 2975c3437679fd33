#pragma once
// Process ids that scripted child programs note in a file, one per line, and which of them
// are still alive after a grace period.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// Shell that notes the id of the shell running it in $PIDS, as this process sees it: a child in
// a PID namespace of its own has another id there, which names someone else here.
inline constexpr const char* note_own_id = "read -r id _ < /proc/self/stat; echo $id >> \"$PIDS\"";

inline std::vector<pid_t> noted_pids(const std::filesystem::path& file) {
    std::vector<pid_t> out;
    std::ifstream in(file.string());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(std::stoi(line));
    }
    return out;
}

// The noted ids that still name a live process once `grace` has passed (returns early when
// none does).
inline std::vector<pid_t> surviving_pids(const std::filesystem::path& file,
                                         std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    std::vector<pid_t> alive;
    const auto deadline = Clock::now() + grace;
    do {
        alive.clear();
        for (pid_t pid : noted_pids(file)) {
            if (::kill(pid, 0) == 0) alive.push_back(pid);
        }
        if (alive.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return alive;
}

}  // namespace velmora::testing
