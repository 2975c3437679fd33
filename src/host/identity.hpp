#pragma once

// The program's name, identifier and version.

#include <string_view>

namespace velmora::host {

inline constexpr std::string_view product_name = "Velmora";
inline constexpr std::string_view identifier = "ai.quentrel.velmora";
// The program's version. A program may define its own (the update test's second program
// does); every other one takes the build's.
std::string_view program_version();
inline constexpr std::string_view supabase_url = VELMORA_SUPABASE_URL;
inline constexpr std::string_view platform_api_url = VELMORA_PLATFORM_API_URL;

inline constexpr int window_width = 1440;
inline constexpr int window_height = 920;
inline constexpr int window_min_width = 960;
inline constexpr int window_min_height = 680;

}  // namespace velmora::host
