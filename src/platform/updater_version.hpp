#pragma once

// Semantic versions (2.0.0) as the release feed and the build name them: "0.1.31",
// "1.0.0-beta.2+build.5". Build metadata does not take part in ordering.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::platform {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;
};

// Refuses anything that is not a semantic version ("invalid version `x`").
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: a pre-release sorts before its release; numeric identifiers before others.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velmora::platform
