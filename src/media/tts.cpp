/*
 * Sends text to one of two speech providers and answers the audio bytes. Both requests carry the
 * key in a header, cap the reply size before sending, and pass the outcome to audio_reply, which
 * turns a refusal into a labelled failure with a short quote of the body.
 */
#include "media/tts.hpp"

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/json.hpp"
#include "media/provider_access.hpp"

namespace velmora::media {
namespace {

namespace http = core::http;

// The audio of a 2xx reply, else "<label> <status>: <quoted body>".
Result<std::string> audio_reply(const Result<http::Response>& sent, std::string_view label) {
    // No reply arrived at all, so the error goes on as it is, without the label.
    if (!sent) return fail(sent.error());
    if (sent->status >= 200 && sent->status <= 299) return sent->read_body();
    return fail(fmt::format("{} {}: {}", label, http::status_text(sent->status),
                            quoted_body(sent->body_or_empty(), quoted_error_bytes)));
}

}  // namespace

// Encodes byte by byte, so a multi-byte character becomes several escapes. For example, "a.b/c"
// gives "a%2Eb%2Fc".
std::string path_segment(std::string_view value) {
    std::string out;
    // Unsigned, so that a byte above 0x7f formats as two hex digits and not as a negative number.
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

Result<std::string> synthesize_openai_speech(std::string_view api_key, std::string_view text,
                                             std::string_view voice, double speed) {
    json::OrderedJson body{
        {"model", openai_tts_model}, {"input", text}, {"voice", voice}, {"speed", speed}};
    auto request = http::json_post(openai_url("/audio/speech"), json::dump(body),
                                   {{"authorization", fmt::format("Bearer {}", api_key)}});
    request.reply_limit = audio_reply_limit;
    return audio_reply(http::send(request), "TTS API error");
}

Result<std::string> synthesize_elevenlabs_speech(std::string_view api_key, std::string_view text,
                                                 std::string_view voice_id) {
    json::OrderedJson body{{"text", text}, {"model_id", elevenlabs_model}};
    // The id becomes part of the path here, so it has to be encoded first; a "/" in it would
    // otherwise start a new segment.
    auto request = http::json_post(elevenlabs_url("/v1/text-to-speech/" + path_segment(voice_id)),
                                   json::dump(body), {{"xi-api-key", std::string(api_key)}});
    request.reply_limit = audio_reply_limit;
    return audio_reply(http::send(request), "ElevenLabs TTS error");
}

}  // namespace velmora::media
