/*
 * Uploads a recording to the transcription endpoint as a multipart form and answers the text that
 * comes back. The file name and content type are picked from the recording's first bytes, and the
 * form is built in memory and sent in one request. Failures in sending, in the status and in
 * reading the body each get their own text.
 */
#include "media/whisper.hpp"

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "media/provider_access.hpp"
#include "media/tts.hpp"

namespace velmora::media {
namespace {

namespace http = core::http;

// Holds views only, so the audio and names behind them must outlive the call to multipart_body.
struct Part {
    std::string_view name;
    std::string_view value;
    std::string_view file_name;  // empty for a text part
    std::string_view content_type;
};

// Each part opens with "--" and the boundary, and a blank line divides its headers from its value.
// The closing line has "--" after the boundary as well, which marks the end of the form.
std::string multipart_body(std::string_view boundary, std::initializer_list<Part> parts) {
    std::string body;
    for (const auto& part : parts) {
        body +=
            fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"", boundary, part.name);
        if (!part.file_name.empty()) {
            body += fmt::format("; filename=\"{}\"\r\nContent-Type: {}", part.file_name,
                                part.content_type);
        }
        body += "\r\n\r\n";
        body.append(part.value);
        body += "\r\n";
    }
    body += fmt::format("--{}--\r\n", boundary);
    return body;
}

}  // namespace

UploadName upload_name(std::string_view audio) {
    // Bytes 4 to 7 hold the RIFF size and are skipped. The size checks here and below come first
    // because substr throws when its start lies past the end.
    if (audio.size() >= 12 && audio.starts_with("RIFF") && audio.substr(8, 4) == "WAVE") {
        return {"audio.wav", "audio/wav"};
    }
    if (audio.size() >= 8 && audio.substr(4, 4) == "ftyp") return {"audio.m4a", "audio/mp4"};
    if (audio.starts_with("OggS")) return {"audio.ogg", "audio/ogg"};
    return {"audio.webm", "audio/webm"};
}

Result<std::string> transcribe_whisper(std::string_view api_key, std::string_view audio) {
    // A random boundary: the recording's bytes cannot be chosen to contain it.
    const std::string boundary = "velmora-" + ids::new_uuid_v4();
    const auto name = upload_name(audio);
    http::Request request;
    request.method = "POST";
    request.url = openai_url("/audio/transcriptions");
    request.headers = {{"authorization", fmt::format("Bearer {}", api_key)},
                       {"content-type", "multipart/form-data; boundary=" + boundary}};
    // With the "text" format the reply body is the transcript itself, so no JSON is parsed below.
    request.body = multipart_body(boundary, {{"file", audio, name.file_name, name.content_type},
                                             {"model", whisper_model, {}, {}},
                                             {"response_format", "text", {}, {}}});
    request.reply_limit = transcript_reply_limit;

    auto sent = http::send(request);
    if (!sent) return fail(std::move(sent.error()).context("Whisper request failed: "));
    if (sent->status < 200 || sent->status > 299) {
        return fail(fmt::format("Whisper error ({}): {}", sent->status,
                                quoted_body(sent->body_or_empty(), quoted_error_bytes)));
    }
    auto body = sent->read_body();
    if (!body) return fail(std::move(body.error()).context("Could not read Whisper response: "));
    // Invalid bytes are repaired before trimming, and the string is built while that repaired text
    // is still alive.
    return std::string(text::trim(text::to_valid_utf8(*body)));
}

}  // namespace velmora::media
