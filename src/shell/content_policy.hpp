#pragma once

// The app's own scheme, the scheme of local image files, and the policy every page of the app
// scheme is served with: only the app's own origin for code, styles (inline ones too: the
// interface animates through style attributes), fonts and fetches; images also from the asset
// scheme, data and blob URLs; media from blob and data URLs; no remote origin at all.

#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view app_scheme = "velmora";
inline constexpr std::string_view app_origin = "velmora://localhost/";
inline constexpr std::string_view app_start_url = "velmora://localhost/index.html";
inline constexpr std::string_view asset_scheme = "asset";

inline constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; connect-src 'self'; img-src 'self' asset: data: blob:; "
    "media-src blob: data:; base-uri 'self'; form-action 'none'; frame-ancestors 'none'; "
    "object-src 'none'";

}  // namespace velmora::shell
