// Build step: compresses the window module with brotli and writes the source that carries it
// into the program. The source names the compressed file (assembler .incbin) and its SHA-256, so
// a compiler cache sees a new source whenever the module changes.
// Usage: velmora_pack_module <module.so> <output.br> <output.cpp>

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_if_changed(const fs::path& target, const std::string& bytes) {
    if (fs::exists(target) && read_file(target) == bytes) return true;
    const fs::path temp = target.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        out << bytes;
        if (!out.flush()) return false;
    }
    fs::rename(temp, target);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velmora_pack_module <module.so> <output.br> <output.cpp>\n");
        return 2;
    }
    const std::string module = read_file(argv[1]);
    if (module.empty()) {
        std::fprintf(stderr, "velmora_pack_module: cannot read %s\n", argv[1]);
        return 1;
    }
    std::size_t size = BrotliEncoderMaxCompressedSize(module.size());
    if (size == 0) size = module.size() + 1024;
    std::string packed(size, '\0');
    // Quality 9 with a large window: close to the best ratio on a shared object, in seconds even
    // for a sanitizer build's module.
    if (!BrotliEncoderCompress(9, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, module.size(),
                               reinterpret_cast<const uint8_t*>(module.data()), &size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
        std::fprintf(stderr, "velmora_pack_module: cannot compress %s\n", argv[1]);
        return 1;
    }
    packed.resize(size);

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    const std::string br_path = fs::absolute(argv[2]).string();
    if (br_path.find_first_of("\"\\\n") != std::string::npos) {
        std::fprintf(stderr, "velmora_pack_module: unusable path %s\n", br_path.c_str());
        return 1;
    }
    const std::string source =
        "// Generated at build time: the window module, brotli-compressed (sha256 " + hex +
        ").\n#include \"shell/window_module.hpp\"\n\n"
        "asm(\".section .rodata.velmora_window_module,\\\"a\\\"\\n\"\n"
        "    \".balign 16\\n\"\n"
        "    \"velmora_window_module_start:\\n\"\n"
        "    \".incbin \\\"" + br_path + "\\\"\\n\"\n"
        "    \"velmora_window_module_end:\\n\"\n"
        "    \".previous\\n\");\n\n"
        "extern \"C\" const char velmora_window_module_start[];\n"
        "extern \"C\" const char velmora_window_module_end[];\n\n"
        "namespace velmora::shell {\n\n"
        "std::string_view embedded_window_module() {\n"
        "    return {velmora_window_module_start,\n"
        "            static_cast<std::size_t>(velmora_window_module_end - "
        "velmora_window_module_start)};\n"
        "}\n\n}  // namespace velmora::shell\n";
    if (!write_if_changed(argv[2], packed) || !write_if_changed(argv[3], source)) {
        std::fprintf(stderr, "velmora_pack_module: cannot write the outputs\n");
        return 1;
    }
    return 0;
}
