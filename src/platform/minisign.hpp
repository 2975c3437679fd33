#pragma once

// Verification of minisign signatures (Ed25519) on OpenSSL: the key in its Base64 form (the
// whole two-line public-key file, Base64-encoded), signatures over the file itself ("Ed") or over
// its BLAKE2b-512 hash ("ED"), and the global signature that binds the trusted comment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::platform {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 hash
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The Base64 form of a public-key file ("untrusted comment: ..." and the key line).
Result<MinisignKey> parse_minisign_key(std::string_view base64_key_file);

// The Base64 form of a signature file, as a release publishes it beside its package.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_signature_file);

// Checks the key id, the signature of the data and the global signature of the trusted comment.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::string_view data);
// The same for a file, read from disk (a prehashed signature is checked without holding it whole).
Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                  const std::filesystem::path& file);

}  // namespace velmora::platform
