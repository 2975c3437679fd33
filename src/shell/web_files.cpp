/*
 * Maps a request path to an embedded Brotli file and returns it unpacked with its content type.
 * The path is decoded, brought into the form of the table's keys, and tried under several names by
 * binary search, so the table must be sorted by path.
 */
#include "shell/web_files.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "shell/brotli_stream.hpp"
#include "shell/content_type.hpp"

namespace velmora::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "/" + the non-empty components of `path` joined by "/".
std::string table_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    // "a//./b" becomes "/a/b", and a path with no real component gives an empty key. A ".." is
    // kept as an ordinary component, not resolved.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%41" becomes "A", while "%4" and "%zz" pass through unchanged. Decoded text is not
        // looked at again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return text::to_valid_utf8(out);
}

const embedded::CompressedFile* find_web_file(std::span<const embedded::CompressedFile> files,
                                              std::string_view key) {
    auto it = std::ranges::lower_bound(files, key, {}, &embedded::CompressedFile::path);
    // The search yields the first path not less than the key, so equality still has to be tested.
    return it != files.end() && it->path == key ? &*it : nullptr;
}

Result<std::string> decompress_web_file(const embedded::CompressedFile& file) {
    auto body = unpack_brotli(file.brotli);
    if (body) return std::move(*body);
    if (body.error() == UnpackFailure::out_of_memory) return fail("out of memory");
    return fail("corrupt embedded file: " + std::string(file.path));
}

Result<WebResponse> resolve_web_request(std::span<const embedded::CompressedFile> files,
                                        std::string_view request_path) {
    std::string_view raw = request_path;
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.starts_with('/')) {
        path.erase(0, 1);
    }
    const std::string key = table_key(path);
    // "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html".
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        const auto* file = find_web_file(files, candidate);
        if (!file) continue;
        auto body = decompress_web_file(*file);
        // A file that is found but cannot be unpacked ends the request; later candidates are not
        // tried.
        if (!body) return fail(body.error());
        return WebResponse{candidate, content_type_for(candidate), std::move(*body)};
    }
    return fail("asset not found: " + path);
}

}  // namespace velmora::shell
