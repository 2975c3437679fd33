#pragma once

#include <string_view>

namespace velmora::host {

inline constexpr std::string_view product_name = "Velmora";
inline constexpr std::string_view identifier = "ai.quentrel.velmora";
inline constexpr std::string_view version = VELMORA_VERSION;
inline constexpr std::string_view supabase_url = VELMORA_SUPABASE_URL;
inline constexpr std::string_view platform_api_url = VELMORA_PLATFORM_API_URL;

inline constexpr int window_width = 1440;
inline constexpr int window_height = 920;
inline constexpr int window_min_width = 960;
inline constexpr int window_min_height = 680;

}  // namespace velmora::host
