#pragma once

#include <span>
#include <string_view>

namespace velmora::embedded {

struct EmbeddedFile {
    std::string_view name;
    std::string_view contents;
};

// The migration scripts, sorted by file name.
std::span<const EmbeddedFile> embedded_migrations();

}  // namespace velmora::embedded
