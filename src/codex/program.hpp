#pragma once

// Where the Codex program is, and the private working folder it runs in, whose AGENTS.md pins
// the companion's identity.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::codex {

inline constexpr std::string_view binary_missing_for_chat =
    "Codex binary not found. Please reinstall Velmora.";
inline constexpr std::string_view binary_missing_for_login =
    "Codex binary not found. Please ensure Codex CLI is installed.";

// The folder the executable lives in, where a shipped copy of the program sits.
std::optional<std::filesystem::path> resource_dir();

// The first that exists of: $CODEX_BIN, the shipped names in the resource folder, the global
// npm install's binary, then "codex" on PATH (absolute entries only).
std::optional<std::filesystem::path> find_codex_binary();
std::optional<std::filesystem::path> find_codex_binary(
    const std::optional<std::filesystem::path>& resources, std::string_view path_variable);

// How the program ended, as the cause of an error: "the Codex program exited with code 3", or
// "the Codex program was killed by signal 9" for an exit status of 128 + a signal's number.
std::string codex_exit_text(int exit_status);

// The companion's name as the system prompt states it, else "Corvane".
std::string companion_name_of(std::string_view system_prompt);
std::string agents_file_text(std::string_view name);

// The working folder: $XDG_RUNTIME_DIR/velmora-companion, else under the user's cache folder;
// private to the user (0700, ours, not a link).
Result<std::filesystem::path> codex_workdir_path();

// Makes the folder and rewrites its AGENTS.md for the prompt's companion; answers the folder.
Result<std::filesystem::path> codex_prepare_workdir(std::string_view system_prompt);

}  // namespace velmora::codex
