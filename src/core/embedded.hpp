#pragma once

// The files compiled into the program: migrations, the course, the web build.

#include <span>
#include <string_view>

namespace velmora::embedded {

struct EmbeddedFile {
    std::string_view name;
    std::string_view contents;
};

// The migration scripts, sorted by file name.
std::span<const EmbeddedFile> embedded_migrations();

// The Spanish course: one entry, "spanish.json".
std::span<const EmbeddedFile> embedded_curriculum();

// One file of the web build: `path` has one leading "/"; `brotli` is the whole file as one
// brotli stream.
struct CompressedFile {
    std::string_view path;
    std::string_view brotli;
};

// The web build, sorted by path, and the "'sha256-...'" source of each of its scripts.
std::span<const CompressedFile> web_files();
std::span<const std::string_view> web_script_hashes();

}  // namespace velmora::embedded
