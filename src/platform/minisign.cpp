/*
 * Parses minisign keys and signatures into fixed-size fields and checks data or a file against
 * them. Both parsers undo Base64 twice, once for the whole text and once for lines within it, and
 * check lengths before copying bytes out. The bytes to verify are used raw, or reduced to a
 * BLAKE2b-512 digest when the signature is prehashed. Either way control ends in verify_signed,
 * which demands a matching key id and two valid Ed25519 signatures.
 */
#include "platform/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/handle.hpp"
#include "core/base64_decode.hpp"

namespace velmora::platform {

namespace {

using PkeyPtr = core::Handle<EVP_PKEY*, &EVP_PKEY_free>;
using MdCtxPtr = core::Handle<EVP_MD_CTX*, &EVP_MD_CTX_free>;

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

constexpr std::string_view bad_key = "invalid update signing key";
constexpr std::string_view bad_signature = "invalid update signature";
constexpr std::string_view not_verified = "the update's signature does not verify";

// The lines of a small text file; a final line break is optional, "\r\n" counts as one.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the text, so the decoded string must outlive them. "a\r\nb\n" gives "a"
    // and "b", while a blank line at the end, as in "a\n\n", counts as a line of its own and so
    // upsets the callers' exact line counts.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return out;
}

Result<std::string> decode(std::string_view base64, std::string_view failure) {
    auto bytes = crypto::decode_base64_strict(base64);
    if (!bytes) return fail(std::string(failure));
    return std::move(*bytes);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    // Reads exactly N bytes without a check, so callers must have tested the length first.
    std::memcpy(out.data(), bytes.data(), N);
}

bool ed25519_verify(const MinisignKey& key, const std::uint8_t* signature, std::string_view data) {
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(),
                                             key.public_key.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL offers it only
    // through the one-shot EVP_DigestVerify, with the whole message in memory.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64,
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// The global signature covers the data signature followed by the trusted comment.
Result<void> verify_signed(const MinisignKey& key, const MinisignSignature& signature,
                           std::string_view signed_data) {
    // Gives a package signed with a different key its own message; the signature check below would
    // report only the general one.
    if (signature.key_id != key.key_id) {
        return fail("the update was signed with another key than this build trusts");
    }
    if (!ed25519_verify(key, signature.signature.data(), signed_data)) {
        return fail(std::string(not_verified));
    }
    // With a 20-byte comment the message is 84 bytes: the 64 raw signature bytes, then the comment
    // without its prefix, which the parser has already cut off.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                       signature.signature.size());
    global += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature.data(), global)) {
        return fail(std::string(not_verified));
    }
    return {};
}

class Blake2b {
  public:
    Blake2b() : m_ctx(EVP_MD_CTX_new()) {
        m_ok = m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_blake2b512(), nullptr) == 1;
    }
    void update(const char* data, std::size_t size) {
        // The flag stays false after the first failed step, so callers need to test only the
        // result of finish.
        m_ok = m_ok && EVP_DigestUpdate(m_ctx.get(), data, size) == 1;
    }
    // Ends the hash, so it is called once, after the last update; a success is 64 raw bytes, not
    // hex text.
    Result<std::string> finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_ctx.get(), digest, &size) != 1) {
            return fail("failed to hash the update");
        }
        return std::string(reinterpret_cast<const char*>(digest), size);
    }

  private:
    MdCtxPtr m_ctx;
    bool m_ok = false;
};

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view base64_key_file) {
    auto text = decode(base64_key_file, bad_key);
    if (!text) return fail(text.error());
    const auto lines = lines_of(*text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return fail(std::string(bad_key));
    auto bytes = decode(lines[1], bad_key);
    if (!bytes) return fail(bytes.error());
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the public key, which gives
    // the offsets 2 and 10 below.
    if (bytes->size() != 42 || !bytes->starts_with("Ed")) return fail(std::string(bad_key));
    MinisignKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.public_key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_signature_file) {
    auto text = decode(base64_signature_file, bad_signature);
    if (!text) return fail(text.error());
    const auto lines = lines_of(*text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail(std::string(bad_signature));
    }
    auto bytes = decode(lines[1], bad_signature);
    auto global = decode(lines[3], bad_signature);
    // 74 bytes are an algorithm of 2, a key id of 8 and a signature of 64; the global signature
    // comes bare, without the first two.
    if (!bytes || !global || bytes->size() != 74 || global->size() != 64) {
        return fail(std::string(bad_signature));
    }
    MinisignSignature out;
    const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail(std::string(bad_signature));
    out.prehashed = algorithm == "ED";
    copy_into(out.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(out.signature, std::string_view(*bytes).substr(10, 64));
    out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_into(out.global_signature, *global);
    return out;
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::string_view data) {
    if (!signature.prehashed) return verify_signed(key, signature, data);
    Blake2b hash;
    hash.update(data.data(), data.size());
    auto digest = hash.finish();
    if (!digest) return fail(digest.error());
    return verify_signed(key, signature, *digest);
}

Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                  const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("failed to read the downloaded update");
    if (!signature.prehashed) {
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return fail("failed to read the downloaded update");
        return verify_signed(key, signature, data);
    }
    Blake2b hash;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail state, yet its bytes still count:
        // a file of 70000 bytes is hashed as 65536 and then 4464.
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end also sets failbit, so badbit alone tells a read error from a normal end.
    if (in.bad()) return fail("failed to read the downloaded update");
    auto digest = hash.finish();
    if (!digest) return fail(digest.error());
    return verify_signed(key, signature, *digest);
}

}  // namespace velmora::platform
