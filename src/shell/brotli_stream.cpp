/*
 * Unpacks a whole brotli stream from memory into a string, one 64 KiB chunk at a time.
 */
#include "shell/brotli_stream.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace velmora::shell {

std::expected<std::string, UnpackFailure> unpack_brotli(std::string_view packed,
                                                        std::size_t limit) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::unexpected(UnpackFailure::out_of_memory);
    std::string out;
    std::size_t available_in = packed.size();
    auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The starting result only lets the loop begin. The size is tested between chunks, so the
    // output can pass the limit by at most one chunk before unpacking stops.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() <= limit) {
        uint8_t chunk[1 << 16];
        std::size_t available_out = sizeof chunk;
        uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A truncated stream ends the loop asking for more input and fails here, as do bytes left over
    // after the stream's end.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || out.size() > limit) {
        return std::unexpected(UnpackFailure::corrupt);
    }
    return out;
}

}  // namespace velmora::shell
