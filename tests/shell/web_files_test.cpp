/*
 * Checks how a Brotli-packed web build is served, first on small tables packed in the test, then
 * on the table compiled into the program. resolve_web_request must turn a request path into a key,
 * a content type and an unpacked body, or into an error once the start page it falls back on is
 * gone. The last test walks the build folder and holds the embedded paths, their order, the
 * contents and the script hashes against it.
 */
#include "shell/web_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/crypto.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

std::string compressed(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    // The encoder has replaced the capacity in size with the number of bytes it wrote. Without
    // this cut, unused zeros would follow the stream, and bytes after the stream make a body
    // corrupt.
    out.resize(size);
    return out;
}

// A web build with the start page, a route page and a few files, sorted by path.
class WebTable : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::pair<std::string, std::string> sources[] = {
            {"/_app/app.js", "export {}"},
            {"/agent-profile.html", "route page"},
            {"/docs/index.html", "docs start"},
            {"/games.html", "route page"},
            {"/icons/.gitkeep", ""},
            {"/index.html", "start page"},
            {"/logo.svg", "<svg/>"},
        };
        for (const auto& [path, data] : sources) m_bodies.push_back(compressed(data));
        for (std::size_t i = 0; i < std::size(sources); ++i) {
            m_paths.push_back(sources[i].first);
        }
        // Entry i joins path i with body i, so both vectors are filled in the order of sources and
        // are complete before the first entry is made.
        for (std::size_t i = 0; i < m_paths.size(); ++i)
            m_files.push_back({m_paths[i], m_bodies[i]});
    }

    std::vector<std::string> m_paths;
    std::vector<std::string> m_bodies;
    std::vector<embedded::CompressedFile> m_files;
};

TEST_F(WebTable, RequestsFindTheirFileOrTheStartPage) {
    struct Case {
        const char* request;
        const char* key;
        const char* type;
        const char* body;
    };
    // The key tells which file answered. %67 is g, so /%67ames finds the same page as /games. In
    // /%FF%2 the first escape is not valid UTF-8 and the second is cut short; neither is an error,
    // and the start page answers as it does for /no/such/file.js.
    const Case cases[] = {
        {"/", "/index.html", "text/html", "start page"},
        {"", "/index.html", "text/html", "start page"},
        {"/index.html", "/index.html", "text/html", "start page"},
        {"/games", "/games.html", "text/html", "route page"},
        {"/games/", "/games.html", "text/html", "route page"},
        {"/%67ames", "/games.html", "text/html", "route page"},
        {"/agent-profile", "/agent-profile.html", "text/html", "route page"},
        {"/docs", "/docs/index.html", "text/html", "docs start"},
        {"/_app/app.js", "/_app/app.js", "text/javascript", "export {}"},
        {"/_app//./app.js", "/_app/app.js", "text/javascript", "export {}"},
        {"/logo.svg", "/logo.svg", "image/svg+xml", "<svg/>"},
        {"/icons/.gitkeep", "/icons/.gitkeep", "application/octet-stream", ""},
        {"/no/such/file.js", "/index.html", "text/html", "start page"},
        {"/%FF%2", "/index.html", "text/html", "start page"},
    };
    for (const auto& c : cases) {
        auto found = resolve_web_request(m_files, c.request);
        ASSERT_TRUE(found) << c.request << ": " << found.error();
        EXPECT_EQ(found->key, c.key) << c.request;
        EXPECT_EQ(found->content_type, c.type) << c.request;
        EXPECT_EQ(found->body, c.body) << c.request;
    }
}

TEST_F(WebTable, WithoutAStartPageAnUnknownPathFails) {
    std::erase_if(m_files, [](const auto& f) { return f.path == "/index.html"; });
    auto found = resolve_web_request(m_files, "/%6Eope");
    ASSERT_FALSE(found);
    // %6E is n: the error names the decoded path, without its leading slash.
    EXPECT_EQ(found.error().message(), "asset not found: nope");
    EXPECT_TRUE(resolve_web_request(m_files, "/games"));
}

TEST(WebFiles, PercentDecoding) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
    EXPECT_EQ(percent_decode("100%"), "100%");
    // An escape needs two hex digits: zz are none and %4 has just one, so both stay as written.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
    // The byte FF cannot occur in UTF-8, so it becomes the three bytes of U+FFFD.
    EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

TEST(WebFiles, CorruptBodyIsAnError) {
    const std::string packed = compressed("export const answer = 42;");
    for (const std::string& broken :
         {std::string("not brotli"), packed.substr(0, packed.size() / 2), packed + "trailing"}) {
        const embedded::CompressedFile file{"/x.js", broken};
        auto body = decompress_web_file(file);
        ASSERT_FALSE(body) << *body;
        EXPECT_EQ(body.error().message(), "corrupt embedded file: /x.js");
    }
    const embedded::CompressedFile whole{"/x.js", packed};
    EXPECT_EQ(decompress_web_file(whole).value_or("<refused>"), "export const answer = 42;");
}

// Turns the hex digest back into raw bytes, two digits at a time: "4f" becomes the one byte 79. A
// script hash in a content security policy is the base64 of these bytes, not of the hex text.
std::string sha256_bytes(std::string_view data) {
    const auto hex = crypto::sha256_hex(data);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The compiled-in table is the web build, file for file, with a hash for every script.
TEST(EmbeddedWebBuild, EveryEntryDecompressesToItsSourceFile) {
    const fs::path root = VELMORA_WEB_DIST;
    std::vector<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            on_disk.push_back("/" + fs::relative(entry.path(), root).generic_string());
        }
    }
    // Directory iteration has no fixed order, while the comparison below goes entry by entry, so
    // the table itself must be sorted by path.
    std::ranges::sort(on_disk);
    std::vector<std::string> embedded_paths;
    std::vector<std::string> expected_hashes;
    for (const auto& file : embedded::web_files()) {
        embedded_paths.emplace_back(file.path);
        auto body = decompress_web_file(file);
        ASSERT_TRUE(body) << file.path;
        // The leading slash has to go: joining root with an absolute path would drop root.
        const auto source = read(root / std::string(file.path).substr(1));
        EXPECT_EQ(*body, source) << file.path;
        if (file.path.ends_with(".js")) {
            expected_hashes.push_back("'sha256-" + crypto::base64_encode(sha256_bytes(source)) +
                                      "'");
        }
    }
    EXPECT_EQ(embedded_paths, on_disk);
    std::vector<std::string> hashes(embedded::web_script_hashes().begin(),
                                    embedded::web_script_hashes().end());
    EXPECT_EQ(hashes, expected_hashes);
    ASSERT_NE(find_web_file(embedded::web_files(), "/index.html"), nullptr);
}

}  // namespace
}  // namespace velmora::shell
