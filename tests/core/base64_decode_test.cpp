/*
 * Holds the strict base64 decoder to canonical text: what the encoder writes comes back unchanged,
 * and other spellings are refused with an exact message.
 */
#include "core/base64_decode.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"

namespace velmora::crypto {
namespace {

TEST(StrictBase64, DecodesCanonicalText) {
    // Lengths 0 to 6 cover each amount of padding. The last sample gives its length because it
    // starts with a zero byte, which would otherwise end the string.
    const std::string samples[] = {"",     "f",     "fo",     "foo",
                                   "foob", "fooba", "foobar", std::string("\0\xff\xfe\x80\x7f", 5)};
    for (const auto& bytes : samples) {
        auto decoded = decode_base64_strict(crypto::base64_encode(bytes));
        ASSERT_TRUE(decoded.has_value()) << bytes << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(StrictBase64, RefusesEverythingElse) {
    // Symbols are given as byte values and offsets count from 0. In "QR==" the R is 010001 and
    // only its top two bits are data; the other four must be zero, as in "QQ==".
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"QUJD\nRA==", "Invalid symbol 10, offset 4."},
        {" QUJD", "Invalid symbol 32, offset 0."},
        {"QU-D", "Invalid symbol 45, offset 2."},
        {"QUJD_A==", "Invalid symbol 95, offset 4."},
        {"QQ=A", "Invalid symbol 65, offset 3."},
        {"QQ=\n", "Invalid symbol 10, offset 3."},
        {"QUJDR", "Invalid input length: 5"},
        {"Q===", "Invalid input length: 4"},
        {"QQ", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUJD====", "Invalid padding"},
        {"QUI==", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64_strict(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().message(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace velmora::crypto
