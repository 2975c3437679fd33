// The account service's replies (a sign-in, a refusal, a sign-up) and the stored session text.

#include <string>

#include "core/strict_reader.hpp"
#include "harness.hpp"
#include "platform/account.hpp"

namespace {

namespace platform = velmora::platform;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    auto reply = platform::parse_auth_response(text);
    velmora::fuzz::note("auth", reply ? "ok" : "refused");
    if (reply) {
        auto session = platform::session_from_auth_response(*reply, 1'700'000'000);
        velmora::fuzz::note("session from reply", session);
    }
    const auto body = platform::parse_error_body(text);
    velmora::fuzz::note("error body", platform::auth_error_text(body, "fallback"));
    if (auto value = velmora::json::parse_bounded(text)) {
        (void)velmora::json::encode(platform::public_sign_up(*value)).dump();
    }
    // A stored session reads back as what is written for it.
    auto stored = platform::parse_platform_session(text);
    velmora::fuzz::note("stored", stored ? "ok" : "refused");
    if (stored) {
        std::string written;
        try {
            written = platform::session_json(*stored).dump();
        } catch (const nlohmann::ordered_json::exception&) {
            return 0;  // not UTF-8: the store refuses it too
        }
        auto again = platform::parse_platform_session(written);
        VELMORA_FUZZ_CHECK(again.has_value() && *again == *stored);
    }
    return 0;
}
