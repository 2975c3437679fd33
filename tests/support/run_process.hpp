#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Once all input is written, standard input stays open until this returns true for the
    // standard output so far (asked again as output arrives), the output ends, or the close
    // deadline passes. Without it, input closes as soon as it is written.
    std::function<bool(const std::string& out)> ready_to_close;
    // Guards against a hang: generous, never a measure of speed.
    std::chrono::seconds close_deadline{120};
    // A process still running this long after its input closed is killed.
    std::chrono::seconds exit_deadline{120};
};

// Runs a program with `input` on its standard input, the current environment changed by `env`
// (an empty value removes the variable), and collects both output streams.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env = {},
                          const ProcessOptions& options = {});

}  // namespace velmora::testing
