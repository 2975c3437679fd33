#pragma once

// The web build embedded in the executable (core/embedded.hpp) and how the app scheme answers
// a request from it. No GUI library is involved, so the rules are tested directly.

#include <span>
#include <string>
#include <string_view>

#include "core/embedded.hpp"
#include "core/result.hpp"

namespace velmora::shell {

// The file stored under exactly `key` ("/index.html"), or null. `files` is sorted by path.
const embedded::CompressedFile* find_web_file(std::span<const embedded::CompressedFile> files,
                                              std::string_view key);

Result<std::string> decompress_web_file(const embedded::CompressedFile& file);

struct WebResponse {
    std::string key;  // the entry that answered
    std::string_view content_type;
    std::string body;
};

// Answers a request path of the app scheme: one trailing "/" dropped, percent-decoded, then the
// path itself, the path + ".html", the path + "/index.html" and last the start page. Fails with
// "asset not found: <path>" only when even the start page is missing.
Result<WebResponse> resolve_web_request(std::span<const embedded::CompressedFile> files,
                                        std::string_view request_path);

// Percent-decoding of a URL path; invalid UTF-8 in the result is replaced.
std::string percent_decode(std::string_view text);

}  // namespace velmora::shell
