/*
 * Maps a file name to its content type by the extension alone, without looking at the file's
 * contents.
 */
#include "shell/content_type.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace velmora::shell {

std::string_view content_type_for(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> types{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"gif", "image/gif"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"wasm", "application/wasm"},
    }};
    // The directory part goes first, so the dot in "v1.2/readme" is not taken for an extension.
    auto slash = file_name.find_last_of('/');
    auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    // The last dot counts: "app.min.js" is looked up as "js". A name ending in a dot has an empty
    // extension and gets the generic type.
    auto dot = base.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const auto ext = base.substr(dot + 1);
    for (const auto& [known, type] : types) {
        if (text::equals_ignoring_ascii_case(ext, known)) return type;
    }
    return "application/octet-stream";
}

}  // namespace velmora::shell
