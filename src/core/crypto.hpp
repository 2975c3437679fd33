#pragma once

// Hashing, Base64 encoding and signature checks over OpenSSL.

#include <string>
#include <string_view>

namespace velmora::crypto {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The same digest of bytes handed over piece by piece.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; once.
    std::string finish();

  private:
    void* m_context;  // EVP_MD_CTX
};

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace velmora::crypto
