// Build step: compresses every file of the web build with brotli into a C++ table, sorted by
// path, with identical contents stored once and a SHA-256 source for every script.
// Usage: velmora_embed_web <output.cpp> <web build folder>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns an empty string on failure. That is unambiguous, since even empty input compresses to at
// least one byte.
std::string compress(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // The bound is 0 when it would not fit in size_t.
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
    }
    // size went in as the buffer's capacity and came back as the compressed length.
    out.resize(size);
    return out;
}

// Hashes the uncompressed script, because a browser checks a Content-Security-Policy hash against
// the decoded text. The single quotes belong to the policy's syntax.
std::string script_hash(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // 32 digest bytes become 44 base64 characters and a terminating zero, which fits and lets the
    // string be built from the pointer.
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// Octal escapes of three digits: no following character can extend them.
std::string literal(const std::string& bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char escaped[8];
        // The cast keeps bytes from 128 up positive: 0xE2 becomes \342, where a negative char
        // would print far more than three digits.
        std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(bytes[i]));
        out += escaped;
        // Starts a new piece after 40 bytes, but only when more follow; the compiler joins
        // adjacent literals.
        if (i % 40 == 39 && i + 1 < bytes.size()) out += "\"\n    \"";
    }
    return out + "\"";
}

// Escapes only quotes and backslashes, so the text must not contain line breaks.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora_embed_web <output.cpp> <web build folder>\n");
        return 2;
    }
    const fs::path root = argv[2];
    // The map orders the paths, so the output doesn't depend on the order in which the folder is
    // walked.
    std::map<std::string, fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Keys look like "/assets/app.js": relative to the root, with a leading slash and forward
        // slashes on any platform.
        files.emplace("/" + fs::relative(entry.path(), root).generic_string(), entry.path());
    }

    std::map<std::string, std::size_t> body_of_source;
    std::vector<std::string> bodies;
    std::vector<std::pair<std::string, std::size_t>> entries;
    std::vector<std::string> hashes;
    for (const auto& [key, path] : files) {
        const std::string data = read_file(path);
        // bodies.size() is the index the next body will get. For files with contents A, B, A the
        // entries point to 0, 1, 0, and A is compressed once.
        auto [it, added] = body_of_source.try_emplace(data, bodies.size());
        if (added) {
            bodies.push_back(compress(data));
            if (bodies.back().empty()) {
                std::fprintf(stderr, "velmora_embed_web: cannot compress %s\n", key.c_str());
                return 1;
            }
        }
        entries.emplace_back(key, it->second);
        if (key.ends_with(".js")) hashes.push_back(script_hash(data));
    }

    std::ostringstream out;
    out << "// Generated at build time from the web build.\n"
           "#include <span>\n#include \"core/embedded.hpp\"\n\n"
           "namespace velmora::embedded {\nnamespace {\n";
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // The literal adds a terminating zero to the array, so the table below states each
        // compressed size explicitly.
        out << "constexpr char body_" << i << "[] =\n    " << literal(bodies[i]) << ";\n";
    }
    out << "\nconstexpr CompressedFile files[] = {\n";
    for (const auto& [key, body] : entries) {
        out << "    {" << quoted(key) << ", {body_" << body << ", " << bodies[body].size()
            << "}},\n";
    }
    // The closing empty element keeps the array valid when there are no files, as C++ has no
    // zero-length arrays. The spans written below use the real counts and leave it out; hashes
    // ends the same way.
    out << "    {\"\", {}},\n};\n\nconstexpr std::string_view hashes[] = {\n";
    for (const auto& hash : hashes) out << "    " << quoted(hash) << ",\n";
    out << "    \"\",\n};\n}  // namespace\n\n"
        << "std::span<const CompressedFile> web_files() { return {files, " << entries.size()
        << "}; }\n"
        << "std::span<const std::string_view> web_script_hashes() { return {hashes, "
        << hashes.size() << "}; }\n}  // namespace velmora::embedded\n";

    const fs::path target = argv[1];
    const std::string text = out.str();
    // Leaving an identical file untouched keeps its timestamp, so a build that goes by timestamps
    // need not recompile it.
    if (fs::exists(target) && read_file(target) == text) return 0;
    const fs::path temp = target.string() + ".tmp";
    // The temporary stream is closed at the end of this statement, so the text is flushed before
    // the rename puts it in place in one step.
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, target);
    return 0;
}
