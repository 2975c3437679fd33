// The minisign readers: a public key and a release's signature file, both in their Base64 form,
// and the check of what they read against a known key, signature and signed text.

#include <string_view>

#include "harness.hpp"
#include "platform/minisign.hpp"

namespace {

namespace platform = velmora::platform;

// A throwaway key pair's public half and its signature of `signed_text` (made by minisign).
constexpr std::string_view known_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkZDQUM4NTM0QzZEQ0ExNgpSV1FXeW0xTVU4aktMNW1wVC9yZG1ocm9qRkFPRzF1eEhYbFlZS09XcUpmR0x6enlJcDhGRklpRAo=";
constexpr std::string_view known_signature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRV3ltMU1VOGpLTC9KcmlqVHhXUWpyV29DVytDc25YK3hLYXNxczBUcks3QUV5YmkzYk9IN1lFK1d1VGlaRk9oZHI4emtWN3l2dTM0WVcrLzZ5OTRIZ3ZjQW1kaWNZZVF3PQp0cnVzdGVkIGNvbW1lbnQ6IGZpbGU6dmVsbW9yYSAwLjIuMAovS1cvd2g3YkNMcEwwZVYrTUhha3BpK044c1VubnAvUzJqQTlHZWpnaDIvSTM3eWo1aGozWWNBNkcyRmp3UXNncHErWHVlVTNPU1B3c2ovVlNZdGdDUT09Cg==";
constexpr std::string_view signed_text = "package bytes";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    static const auto key = platform::parse_minisign_key(known_key);
    static const auto signature = platform::parse_minisign_signature(known_signature);
    VELMORA_FUZZ_CHECK(key.has_value() && signature.has_value());

    auto read_key = platform::parse_minisign_key(text);
    velmora::fuzz::note("key", read_key);
    if (read_key) {
        auto checked = platform::verify_minisign(*read_key, *signature, signed_text);
        velmora::fuzz::note("key check", checked);
        // Only the known key verifies the known signature.
        VELMORA_FUZZ_CHECK(checked.has_value() == (read_key->public_key == key->public_key &&
                                                   read_key->key_id == key->key_id));
    }
    auto read_signature = platform::parse_minisign_signature(text);
    velmora::fuzz::note("signature", read_signature);
    if (read_signature) {
        velmora::fuzz::note("signature check",
                            platform::verify_minisign(*key, *read_signature, signed_text));
        velmora::fuzz::note("other text", platform::verify_minisign(*key, *read_signature, text));
    }
    return 0;
}
