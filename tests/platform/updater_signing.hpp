#pragma once

// Keys and signatures made by Debian's `minisign` program, so the verifier is checked against
// the real tool rather than against itself.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/crypto.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class MinisignTool {
  public:
    // The program on PATH, if installed.
    static std::optional<std::filesystem::path> program() {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path ? path : "/usr/bin");
        for (std::string folder; std::getline(folders, folder, ':');) {
            auto candidate = std::filesystem::path(folder) / "minisign";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return std::nullopt;
    }

    explicit MinisignTool(std::filesystem::path program) : m_program(std::move(program)) {
        run({"-G", "-W", "-p", public_file().string(), "-s", secret_file().string()});
    }

    // The Base64 form of the public-key file, as a build carries it.
    std::string public_key() const { return crypto::base64_encode(read(public_file())); }

    // The signature file of `data` ("ED" prehashed, or "Ed" with `legacy`), Base64-encoded.
    std::string sign(const std::string& data, const std::string& trusted_comment,
                     bool legacy = false) const {
        return crypto::base64_encode(signature_file(data, trusted_comment, legacy));
    }

    std::string signature_file(const std::string& data, const std::string& trusted_comment,
                               bool legacy = false) const {
        const auto message = m_dir / "message";
        std::ofstream(message, std::ios::binary) << data;
        std::filesystem::remove(m_dir / "message.minisig");
        std::vector<std::string> args{
            "-S", "-s", secret_file().string(), "-m", message.string(), "-t", trusted_comment};
        if (legacy) args.insert(args.begin() + 1, "-l");
        run(args);
        return read(m_dir / "message.minisig");
    }

  private:
    std::filesystem::path public_file() const { return m_dir / "key.pub"; }
    std::filesystem::path secret_file() const { return m_dir / "key.sec"; }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void run(std::vector<std::string> args) const {
        args.insert(args.begin(), m_program.string());
        auto result = run_process(args, "");
        if (result.exit_code != 0) throw std::runtime_error("minisign failed: " + result.err);
    }

    std::filesystem::path m_program;
    TempDir m_dir;
};

}  // namespace velmora::testing

// Skips the test when the program is missing.
#define VELMORA_REQUIRE_MINISIGN(tool_program)                       \
    auto tool_program = ::velmora::testing::MinisignTool::program(); \
    if (!tool_program) GTEST_SKIP() << "minisign is not installed (scripts/install-deps.sh)"
