// The images reply of the OpenAI API: its first picture, as Base64 text or as an address, and
// the picture decoded from that text.

#include <string>

#include "harness.hpp"
#include "media/images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = velmora::fuzz::as_text(data, size);
    auto reply = velmora::media::read_images_reply(body);
    velmora::fuzz::note("reply", reply);
    if (!reply || !*reply) return 0;
    const auto& first = **reply;
    velmora::fuzz::note("first", first.b64_json ? "b64" : first.url ? "url" : "nothing");
    if (first.b64_json) {
        auto bytes = velmora::media::decode_image_bytes(*first.b64_json);
        velmora::fuzz::note("bytes", bytes);
        // Only a PNG (or nothing) is ever stored.
        VELMORA_FUZZ_CHECK(!bytes || bytes->empty() || bytes->starts_with("\x89PNG\r\n\x1a\n"));
    }
    // The whole input as the Base64 text too, so the decoder meets every byte, not only a string's.
    auto raw = velmora::media::decode_image_bytes(body);
    VELMORA_FUZZ_CHECK(!raw || raw->empty() || raw->starts_with("\x89PNG\r\n\x1a\n"));
    return 0;
}
