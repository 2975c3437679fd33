#pragma once

// A chat turn with images through one non-interactive run of the Codex program ("exec"): the
// prompt on its standard input, its progress as JSON lines on standard output.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex/app_server.hpp"
#include "core/result.hpp"

namespace velmora::codex {

struct CodexExecRequest {
    std::string system_prompt;
    std::string model;
    std::string prompt;
    std::optional<std::string> thread_id;
    std::vector<std::string> images;
};

inline constexpr std::chrono::seconds exec_time_limit{180};

// The arguments after the program's path.
std::vector<std::string> codex_exec_args(const std::optional<std::string>& thread_id,
                                         std::string_view model,
                                         const std::vector<std::string>& images);

// The reply and thread id out of a finished run's output.
Result<CodexTurnResult> read_exec_output(std::string_view out, std::string_view err,
                                         int exit_status,
                                         const std::optional<std::string>& thread_id);

// Every image must lie inside `images_dir` (links resolved): the run's paths come from stored
// rows, and nothing else of the user's may reach the program.
Result<void> check_image_paths(const std::vector<std::string>& images,
                               const std::filesystem::path& images_dir);

Result<CodexTurnResult> codex_exec_blocking(const CodexExecRequest& request,
                                            std::chrono::milliseconds limit = exec_time_limit);

}  // namespace velmora::codex
