// The release feed's answer: the JSON document that offers a version, its package and signature.

#include "harness.hpp"
#include "platform/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    auto release = velmora::platform::read_release(text);
    velmora::fuzz::note("release", release);
    if (release) {
        VELMORA_FUZZ_CHECK(release->raw_json.is_object());
        (void)release->raw_json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } else {
        VELMORA_FUZZ_CHECK(release.error().message().starts_with("invalid release document: "));
    }
    return 0;
}
