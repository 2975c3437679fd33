#pragma once

// The window shell's module travels inside the program, brotli-compressed, so an install (and an
// update) is one file. Only a window start unpacks it: into a sealed anonymous memory file that
// is loaded from there, or, where the system refuses to run code from memory files, into a
// private file of the user's runtime folder that is removed as soon as it is loaded. A headless
// start never touches it, so it maps no GUI library.
//
// Both halves of one build carry the same build identity; the module's copy sits in a section of
// its own (`window_module_identity_section`), read from the file before it is loaded, so a module
// of another build is refused before any of its code runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell {

inline constexpr const char* window_module_identity_section = ".velmora_identity";
inline constexpr std::string_view foreign_module_message =
    "the window module does not belong to this program";

// What a program carries: the compressed module and the program's own build identity.
struct WindowModuleImage {
    std::string_view brotli;
    std::string_view identity;
};

// The compressed module of this program; defined by the program's generated image file.
std::string_view embedded_window_module();

// The module file from its compressed form.
Result<std::string> unpack_window_module(std::string_view brotli);

// The identity text in the module's identity section (up to its first NUL), or nothing when the
// bytes are not a 64-bit ELF file holding that section within its bounds.
std::optional<std::string> window_module_identity(std::string_view module);

// Each way of loading answers the dlopen handle; the module's own code runs only from here on.
Result<void*> load_from_memory_file(std::string_view module);
using MemoryFileLoader = Result<void*> (*)(std::string_view module);

// A fresh random file name for the runtime route.
std::string fresh_module_name();
using ModuleNamer = std::string (*)();

// `runtime_folder` is the user's runtime folder; the module goes to a "velmora" folder in it
// (mode 0700), as a file of mode 0500 under a name from `name` (a few tries), opened with
// O_EXCL.
Result<void*> load_from_runtime_file(std::string_view module,
                                     const std::filesystem::path& runtime_folder,
                                     ModuleNamer name = fresh_module_name);

// Refuses a module whose identity is not `identity` (foreign_module_message), then tries the
// memory file (`from_memory`) and falls back to the runtime folder ($XDG_RUNTIME_DIR when
// `runtime_folder` is empty).
Result<void*> open_window_module(std::string_view module, std::string_view identity,
                                 const std::filesystem::path& runtime_folder = {},
                                 MemoryFileLoader from_memory = load_from_memory_file);

// Unpacks, checks and loads the module and runs the window shell. Any failure prints one line,
// "error while running Velmora: ..." ("cannot load the window shell: ..." or the foreign-module
// line), to stderr and answers 1.
int run_window_shell(const gtk::GtkShellOptions& options, const WindowModuleImage& image);

}  // namespace velmora::shell
