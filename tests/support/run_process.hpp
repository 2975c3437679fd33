#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program with `input` on its standard input, the current environment changed by `env`
// (an empty value removes the variable), and collects both output streams.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env = {});

}  // namespace velmora::testing
