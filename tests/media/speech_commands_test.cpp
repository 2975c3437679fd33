/*
 * Tests text to speech and transcription from saved settings down to the HTTP request that a fake
 * provider receives. Settings go into the database and keys into a fake key store, then the
 * command runs and its answer is compared as one string. The tests pin which key is used, in what
 * order a chain of providers is walked, which failures move on to the next entry and which end the
 * command. Request counts and recorded headers show that a key is not sent where it should not go.
 * Fakes and stored keys live as long as one test, so loops over cases reset keys and compare
 * counts with the value before the call.
 */
#include "media/speech_commands.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "db/settings_store.hpp"
#include "llm/chat_fixture.hpp"
#include "media/whisper.hpp"
#include "support/fake_media_services.hpp"

namespace velmora::media {
namespace {

using testing::FakeMediaServices;
using testing::FakeReply;

// The service half of the key store's lookup pair. It has to match the name the commands read
// under, or keys stored by these tests would not be found.
constexpr const char* key_service = "com.quentrel.velmora";

// Any status but 200 is labelled as plain text, so the bytes then play the part of the provider's
// error message.
FakeReply audio(std::string bytes, int status = 200) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(bytes);
    reply.content_type = status == 200 ? "audio/mpeg" : "text/plain";
    return reply;
}

struct SpeechFixture : testing::ChatFixture {
    FakeMediaServices services;

    // ASSERT_TRUE needs a function returning void, and a failure leaves this helper alone, not the
    // test that called it.
    void save(const model::SettingsPayload& s) {
        auto saved = db::save_settings(state, s);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    // Settings with this chat provider and key and the given chains.
    model::SettingsPayload chat(std::string provider, std::string key,
                                std::string base = "https://api.openai.com/v1") {
        auto s = model::default_settings();
        s.provider = std::move(provider);
        s.api_key = std::move(key);
        s.base_url = std::move(base);
        return s;
    }
    // Removes the profile row, so the next command runs with no saved settings at all, which
    // differs from saved defaults.
    void forget_settings() {
        auto db = conn();
        testing::exec_ok(db, "DELETE FROM profile");
    }
    // Adds the "provider:" prefix itself: store_key("whisper", k) is read back as
    // "provider:whisper". Writing to the map directly skips the trimming that the save command
    // does.
    void store_key(const std::string& key_id, const std::string& key) {
        secrets[{key_service, "provider:" + key_id}] = key;
    }
    // The command's answer: the JSON of the audio, or "error: " and the message.
    std::string tts(std::string text = "Hello", std::optional<std::string> voice = {}) {
        auto answer = generate_tts(state, std::move(text), std::move(voice));
        return answer ? answer->text : "error: " + answer.error().message();
    }
};

using TextToSpeech = SpeechFixture;

TEST_F(TextToSpeech, BrowserEntryStopsTheWalkWithoutARequest) {
    // The first chain puts the browser ahead of a usable OpenAI entry, the second behind a
    // disabled one. Both must end at the browser entry, so a disabled entry is passed over and not
    // tried.
    for (const char* chain :
         {R"([{"providerId":"browser"},{"providerId":"openai"}])",
          R"([{"providerId":"openai","enabled":false},{"providerId":"browser"}])"}) {
        auto s = chat("openai", "sk-chat");
        s.tts_chain = chain;
        save(s);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tts(), "error: __browser_tts__") << chain;
        // Empty stderr means that neither the browser entry nor the disabled one is logged as a
        // failure or a skip.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << chain;
    }
    EXPECT_EQ(services.openai.request_count(), 0u);
    EXPECT_EQ(services.elevenlabs.request_count(), 0u);
}

TEST_F(TextToSpeech, SkippedEntryFallsThroughToTheNext) {
    // The spaces around the key must be gone from the header checked below. No "tts-openai" key is
    // stored, so the chat key is what the OpenAI entry speaks with.
    auto s = chat("openai", "  sk-chat  ");
    s.tts_chain = R"([{"providerId":"elevenlabs"},{"id":"x","providerId":"openai","label":"y"}])";
    save(s);
    services.openai.on("POST", FakeMediaServices::speech_path, audio("MP3"));
    ::testing::internal::CaptureStderr();
    // The audio comes back as a JSON array of byte values: M, P and 3 are 77, 80 and 51.
    EXPECT_EQ(tts("Hi there"), "[77,80,51]");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[tts-chain] elevenlabs: skipped (no API key)\n");
    auto sent = services.openai.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-chat");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // The whole body is compared as text, so field order and the form 1.0 count too. Neither the
    // chain entry nor the caller names a voice here, which leaves "alloy".
    EXPECT_EQ(sent[0].body, R"({"model":"tts-1","input":"Hi there","voice":"alloy","speed":1.0})");
}

TEST_F(TextToSpeech, FailedEntryIsLoggedAndTheNextAnswers) {
    // With an empty chat key, the "Bearer tk" seen later can come only from the stored
    // "tts-openai" key.
    auto s = chat("openai", "");
    s.tts_chain = R"([{"providerId":"openai"},{"providerId":"elevenlabs"}])";
    save(s);
    store_key("tts-openai", "tk");
    store_key("tts-elevenlabs", "ek");
    services.openai.on("POST", FakeMediaServices::speech_path, audio("bad key", 401));
    services.elevenlabs.on("POST", FakeMediaServices::elevenlabs_path("21m00Tcm4TlvDq8ikWAM"),
                           audio("EL"));
    ::testing::internal::CaptureStderr();
    // The caller's "nova" does not reach ElevenLabs, whose path still carries the default voice
    // id. The answer is E and L, 69 and 76.
    EXPECT_EQ(tts("Hello", "nova"), "[69,76]");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[tts-chain] openai failed: TTS API error 401 Unauthorized: bad key\n"
              "[tts-chain] trying elevenlabs with voice_id=21m00Tcm4TlvDq8ikWAM\n");
    EXPECT_EQ(services.openai.requests().at(0).header("authorization"), "Bearer tk");
    auto sent = services.elevenlabs.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("xi-api-key"), "ek");
    EXPECT_FALSE(sent[0].has_header("authorization"));
    EXPECT_EQ(sent[0].body, R"({"text":"Hello","model_id":"eleven_multilingual_v2"})");
}

TEST_F(TextToSpeech, EveryEntryFailing) {
    services.openai.on("POST", FakeMediaServices::speech_path, audio("nope", 401));
    // Provider ids are case-sensitive, so "OpenAI" is unknown while "openai" is tried. An
    // "enabled" of null counts as enabled: that entry is reached and fails for want of a key.
    const struct {
        const char* chain;
        const char* last_error;
        const char* chat_provider = "openai";
    } cases[] = {
        {R"([{"providerId":"openai"}])", "TTS API error 401 Unauthorized: nope"},
        // An Anthropic key is no OpenAI key.
        {R"([{"providerId":"openai"}])", "No API key for OpenAI TTS.", "anthropic"},
        // The last error is the last entry's, even when an earlier one got further.
        {R"([{"providerId":"openai"},{"providerId":"OpenAI"}])", "Unknown TTS provider: OpenAI"},
        {R"([{"providerId":"elevenlabs","enabled":null}])", "No API key for ElevenLabs TTS."},
    };
    for (const auto& c : cases) {
        auto s = chat(c.chat_provider, "ck");
        s.tts_chain = c.chain;
        save(s);
        // The fake counts requests across the whole loop, so a case can be judged only against the
        // count before its own call.
        const auto before = services.openai.request_count();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tts(),
                  std::string("error: All TTS providers failed. Last error: ") + c.last_error)
            << c.chain;
        (void)::testing::internal::GetCapturedStderr();
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (c.chat_provider != std::string("openai")) {
            EXPECT_EQ(services.openai.request_count(), before) << c.chain;
        }
    }
}

TEST_F(TextToSpeech, EmptyAudioIsASuccessAndEndsTheWalk) {
    auto s = chat("openai", "sk");
    s.tts_chain = R"([{"providerId":"openai"},{"providerId":"elevenlabs"}])";
    save(s);
    // The second entry gets a key so that it could answer. With no key, a walk that wrongly went
    // on would send no request and the zero count below would prove nothing.
    store_key("tts-elevenlabs", "ek");
    services.openai.on("POST", FakeMediaServices::speech_path, audio(""));
    EXPECT_EQ(tts(), "[]");
    EXPECT_EQ(services.elevenlabs.request_count(), 0u);
}

TEST_F(TextToSpeech, RefusedBodyIsCutAt200BytesOnACharacterBoundary) {
    save(chat("openai", "sk"));
    // é takes two bytes. After 199 letters it would end at byte 201, so the cut falls back to 199.
    // After 198 letters it ends at exactly 200 and is kept whole.
    const std::string a199(199, 'a');
    const struct {
        std::string body;
        std::string quoted;
    } cases[] = {
        {std::string(1000, 'x'), std::string(200, 'x')},
        {a199 + "\xC3\xA9zz", a199},  // é would span bytes 200 and 201
        {a199.substr(1) + "\xC3\xA9zz", a199.substr(1) + "\xC3\xA9"},
        {"short", "short"},
    };
    for (const auto& c : cases) {
        // Registering the same path again replaces the earlier reply, which the loop relies on to
        // give each case its own body.
        services.openai.on("POST", FakeMediaServices::speech_path, audio(c.body, 400));
        // The single-provider path reports the request's own text unchanged.
        EXPECT_EQ(tts(), "error: TTS API error 400 Bad Request: " + c.quoted) << c.body;
    }
}

// A spoken reply reads the keyring for the key it speaks with and no other: each read is a round
// trip that a turn sent meanwhile would wait behind.
TEST_F(TextToSpeech, ReadsOnlyTheKeyItSpeaksWith) {
    services.openai.on("POST", FakeMediaServices::speech_path, audio("A"));
    // The reads are compared in order: the entry's own key is looked up first, and the chat key
    // only when that one is missing.
    const struct {
        const char* name;
        std::string own_key;
        std::vector<std::string> reads;
        std::string bearer;
    } cases[] = {
        {"the entry's own key", "sk-tts", {"provider:tts-openai"}, "Bearer sk-tts"},
        {"the chat key for want of one", "", {"provider:tts-openai", "provider:openai"},
         "Bearer sk-chat"},
    };
    for (const auto& c : cases) {
        auto s = chat("openai", "sk-chat");
        // An image key is set so that a command loading all the saved keys would show an extra
        // read.
        s.image_api_key = "sk-image";
        s.tts_chain = R"([{"providerId":"openai"}])";
        save(s);
        // Stored keys outlast one pass of the loop, so a case without its own key has to remove
        // whatever may be there.
        if (c.own_key.empty()) {
            secrets.erase({key_service, "provider:tts-openai"});
        } else {
            store_key("tts-openai", c.own_key);
        }
        // Cleared after saving, so that the list holds just the reads made by tts().
        store.state->reads.clear();
        EXPECT_EQ(tts(), "[65]") << c.name;
        EXPECT_EQ(store.state->reads, c.reads) << c.name;
        EXPECT_EQ(services.openai.requests().back().header("authorization"), c.bearer) << c.name;
    }
}

TEST_F(TextToSpeech, SingleProviderPath) {
    services.openai.on("POST", FakeMediaServices::speech_path, audio("A"));
    const std::string no_key =
        "error: No API key configured. Add your OpenAI key in Settings → AI Provider.";
    // An empty chain, one that is not JSON and one whose entries are all disabled lead to the same
    // place: tts_provider decides alone. A compatible provider may use its chat key only when its
    // base URL is on OpenAI's host, matched without regard to case or a leading space.
    const struct {
        const char* name;
        std::string provider, key, base, tts_provider, chain;
        std::string expected;
        std::optional<std::string> bearer;
    } cases[] = {
        {"openai key", "openai", "sk-1", "https://api.openai.com/v1", "openai", "[]", "[65]",
         "Bearer sk-1"},
        {"not json chain", "openai", "sk-1", "https://api.openai.com/v1", "openai", "oops", "[65]",
         "Bearer sk-1"},
        {"only entry disabled", "openai", "sk-1", "", "openai",
         R"([{"providerId":"elevenlabs","enabled":false}])", "[65]", "Bearer sk-1"},
        {"compatible on OpenAI's host", "openai_compatible", "sk-2", " HTTPS://API.OPENAI.COM/v1",
         "openai", "", "[65]", "Bearer sk-2"},
        {"compatible elsewhere", "openai_compatible", "or-1", "https://openrouter.ai/api/v1",
         "openai", "[]", no_key, std::nullopt},
        {"anthropic key", "anthropic", "ak-1", "https://api.anthropic.com", "openai", "[]", no_key,
         std::nullopt},
        {"elevenlabs alone", "openai", "sk-1", "", "elevenlabs", "[]",
         "error: No TTS provider configured.", std::nullopt},
        {"browser alone", "openai", "sk-1", "", "browser", "[]",
         "error: No TTS provider configured.", std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = chat(c.provider, c.key, c.base);
        s.tts_provider = c.tts_provider;
        s.tts_chain = c.chain;
        save(s);
        const auto before = services.openai.request_count();
        EXPECT_EQ(tts(), c.expected) << c.name;
        auto sent = services.openai.requests();
        // ASSERT guards the back() below, and the exact count also proves that a case with no
        // bearer sent nothing.
        ASSERT_EQ(sent.size(), before + (c.bearer ? 1 : 0)) << c.name;
        if (c.bearer) {
            EXPECT_EQ(sent.back().header("authorization"), *c.bearer) << c.name;
        }
    }
    // With no settings row the answer is the same missing-key message, not a database error.
    forget_settings();
    EXPECT_EQ(tts(), no_key);
}

TEST_F(TextToSpeech, VoiceChoice) {
    services.openai.on("POST", FakeMediaServices::speech_path, audio("A"));
    store_key("tts-elevenlabs", "ek");
    // The caller's voice beats the entry's, and the entry's beats the saved tts_voice. An entry
    // with an empty voice still counts as having one: "" is sent and "shimmer" is not used.
    const struct {
        const char* chain;
        std::optional<std::string> voice;
        const char* sent;
    } openai_cases[] = {
        {R"([{"providerId":"openai","voice":"echo"}])", std::nullopt, "echo"},
        {R"([{"providerId":"openai","voice":"echo"}])", "nova", "nova"},
        {R"([{"providerId":"openai"}])", std::nullopt, "shimmer"},
        {R"([{"providerId":"openai","voice":""}])", std::nullopt, ""},
    };
    for (const auto& c : openai_cases) {
        auto s = chat("openai", "sk");
        s.tts_voice = "shimmer";
        s.tts_chain = c.chain;
        save(s);
        // Must stop the test on failure, since the next line reads the last recorded request and
        // would otherwise check an older one.
        ASSERT_EQ(tts("x", c.voice), "[65]") << c.chain;
        auto body = nlohmann::json::parse(services.openai.requests().back().body);
        EXPECT_EQ(body["voice"], c.sent) << c.chain;
    }

    // The ElevenLabs id is one path segment, whatever it holds; the command's voice is not used.
    const struct {
        const char* chain;
        const char* target;
    } eleven_cases[] = {
        {R"([{"providerId":"elevenlabs"}])", "/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM"},
        {R"([{"providerId":"elevenlabs","voice":"a/../b c?d"}])",
         "/v1/text-to-speech/a%2F%2E%2E%2Fb%20c%3Fd"},
    };
    // No ElevenLabs reply is registered, so the result is dropped and only the recorded target
    // matters. Dots are escaped along with slashes: "a/../b" becomes "a%2F%2E%2E%2Fb", which
    // leaves no ".." segment to climb the path.
    for (const auto& c : eleven_cases) {
        auto s = chat("openai", "sk");
        s.tts_chain = c.chain;
        save(s);
        ::testing::internal::CaptureStderr();
        (void)tts("x", "nova");
        (void)::testing::internal::GetCapturedStderr();
        auto sent = services.elevenlabs.requests();
        ASSERT_FALSE(sent.empty()) << c.chain;
        EXPECT_EQ(sent.back().target, c.target) << c.chain;
    }
}

struct Transcription : SpeechFixture {
    // The transcript, or "error: " and the message.
    std::string transcribe(std::string_view bytes) {
        return transcribe_base64(crypto::base64_encode(bytes));
    }
    // Takes the text as it stands, so a test can pass base64 that is malformed or empty.
    std::string transcribe_base64(std::string text) {
        auto answer = transcribe_audio(state, std::move(text));
        return answer ? *answer : "error: " + answer.error().message();
    }
};

// Holds the "error: " prefix that transcribe() adds, so it can be compared with the helper's
// result directly.
constexpr const char* not_configured =
    "error: Whisper API key not configured. Add it in Settings -> Voice.";

TEST_F(Transcription, WhisperUploadParts) {
    store_key("stt-openai_whisper", "wk");
    services.openai.on("POST", FakeMediaServices::transcription_path,
                       FakeReply::json("  hello there\n"));
    // Explicit lengths keep the NUL bytes: a 16-byte header and 3 bytes of sound. Those 19 bytes
    // must arrive unchanged in the file part.
    const std::string wav =
        std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string("\0\x01\xff", 3);
    // The service's plain text is trimmed at both ends, here two leading spaces and a newline.
    EXPECT_EQ(transcribe(wav), "hello there");

    auto sent = services.openai.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer wk");
    EXPECT_TRUE(sent[0].header("content-type")->starts_with("multipart/form-data; boundary="));
    // The fake hands over multipart parts in form and leaves body empty. Comparing the whole
    // vector below pins the order and number of the parts as well as their content.
    EXPECT_EQ(sent[0].body, "");
    const std::vector<testing::FormField> expected = {
        {"file", "audio.wav", "audio/wav", wav},
        {"model", "", "", "whisper-1"},
        {"response_format", "", "", "text"},
    };
    EXPECT_EQ(sent[0].form, expected);

    // No bytes at all still make a request, with an empty file.
    EXPECT_EQ(transcribe_base64(""), "hello there");
    auto form = services.openai.requests().back().form;
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0].file_name, "audio.webm");
    EXPECT_EQ(form[0].value, "");
}

// Needs no fixture, as the name and type follow from the bytes alone. WAV needs more than its
// first four bytes, for a bare "RIFF" falls back to audio.webm, as does an empty recording. The
// M4A literal is split because the f of "ftyp" is a hex digit and would be read as part of the
// \x20 escape.
TEST(WhisperUploadName, NamedByTheRecordingsBytes) {
    const struct {
        std::string bytes;
        const char* file_name;
        const char* content_type;
    } cases[] = {
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio.wav", "audio/wav"},
        {std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12),
         "audio.m4a", "audio/mp4"},
        {"OggS\0\x02", "audio.ogg", "audio/ogg"},
        {"\x1a\x45\xdf\xa3", "audio.webm", "audio/webm"},
        {"RIFF\0\0\0\0AVI ", "audio.webm", "audio/webm"},
        {"RIFF", "audio.webm", "audio/webm"},
        {"", "audio.webm", "audio/webm"},
    };
    for (const auto& c : cases) {
        const auto name = upload_name(c.bytes);
        EXPECT_EQ(name.file_name, c.file_name) << c.bytes;
        EXPECT_EQ(name.content_type, c.content_type) << c.bytes;
    }
}

TEST_F(Transcription, KeyOrder) {
    services.openai.on("POST", FakeMediaServices::transcription_path, FakeReply::json("ok"));
    // The order is the "stt-openai_whisper" key, then "whisper", then the chat key. A key of
    // blanks counts as missing. The chat key is used only if it belongs to OpenAI's own host, so
    // provider "openai" with a localhost base is not configured.
    const struct {
        const char* name;
        std::optional<std::string> stt_key, whisper_key;
        std::string provider, base, chat_key;
        std::optional<std::string> bearer;  // none: not configured
    } cases[] = {
        {"chain entry first", "k1", "k2", "openai", "", "ck", "Bearer k1"},
        {"blank chain entry", "   ", "k2", "openai", "", "ck", "Bearer k2"},
        {"chat key of openai sent elsewhere", std::nullopt, std::nullopt, "openai",
         "http://localhost:1234/v1", "ck", std::nullopt},
        {"chat key of openai, its own base", std::nullopt, std::nullopt, "openai",
         "https://api.openai.com/v1", "ck", "Bearer ck"},
        {"compatible on OpenAI's host", std::nullopt, std::nullopt, "openai_compatible",
         "https://API.OPENAI.COM/v1", " ck ", "Bearer ck"},
        {"compatible elsewhere", std::nullopt, std::nullopt, "openai_compatible",
         "https://example.com/v1", "ck", std::nullopt},
        {"anthropic", std::nullopt, std::nullopt, "anthropic", "", "ak", std::nullopt},
        {"openai without a key", std::nullopt, std::nullopt, "openai", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Clearing comes before save() and store_key(), so that no key from the previous case
        // remains and this case's keys are not wiped.
        secrets.clear();
        save(chat(c.provider, c.chat_key, c.base));
        if (c.stt_key) store_key("stt-openai_whisper", *c.stt_key);
        if (c.whisper_key) store_key("whisper", *c.whisper_key);
        const auto before = services.openai.request_count();
        EXPECT_EQ(transcribe("x"), c.bearer ? "ok" : not_configured) << c.name;
        auto sent = services.openai.requests();
        ASSERT_EQ(sent.size(), before + (c.bearer ? 1 : 0)) << c.name;
        if (c.bearer) {
            EXPECT_EQ(sent.back().header("authorization"), *c.bearer) << c.name;
        }
    }

    secrets.clear();
    forget_settings();
    EXPECT_EQ(transcribe("x"), not_configured);
    // A key store that fails to read gives its own message and is not taken for a missing key. The
    // error stays set, so this check comes last.
    store.state->get_error = keyring::StoreError::failed;
    EXPECT_EQ(transcribe("x"),
              "error: No Whisper API key: failed to load API key from secure storage");
}

TEST_F(Transcription, ChainWalk) {
    // Unlike speech, a missing key ends this walk at once: the second entry "x" is never reported
    // as unknown. A failed request or an unknown id moves on, and the final message quotes the
    // last entry's error. The single path reports its error without the "All STT providers failed"
    // wrapper.
    const struct {
        const char* name;
        const char* chain;
        bool keyed;
        FakeReply reply;
        std::string expected;
        std::size_t requests;
    } cases[] = {
        {"no key ends the walk at once", R"([{"providerId":"openai_whisper"},{"providerId":"x"}])",
         false, FakeReply::json("ok"), not_configured, 0},
        {"unknown id", R"([{"providerId":"foo"}])", true, FakeReply::json("ok"),
         "error: All STT providers failed. Last error: Unknown STT provider: foo", 0},
        {"both entries fail",
         R"([{"providerId":"openai_whisper"},{"providerId":"openai_whisper"}])", true,
         FakeReply::json("oops", 500),
         "error: All STT providers failed. Last error: Whisper error (500): oops", 2},
        {"failure then unknown", R"([{"providerId":"openai_whisper"},{"providerId":"OpenAI"}])",
         true, FakeReply::json("oops", 500),
         "error: All STT providers failed. Last error: Unknown STT provider: OpenAI", 1},
        {"disabled only entry: single path", R"([{"providerId":"openai_whisper","enabled":false}])",
         true, FakeReply::json("oops", 401), "error: Whisper error (401): oops", 1},
        {"single path success", "not json", true, FakeReply::json("text"), "text", 1},
    };
    for (const auto& c : cases) {
        secrets.clear();
        // An Anthropic chat key cannot serve Whisper, so keyed alone decides whether a case has a
        // key.
        auto s = chat("anthropic", "ak");
        s.stt_chain = c.chain;
        save(s);
        if (c.keyed) store_key("stt-openai_whisper", "wk");
        services.openai.on("POST", FakeMediaServices::transcription_path, c.reply);
        const auto before = services.openai.request_count();
        EXPECT_EQ(transcribe("x"), c.expected) << c.name;
        EXPECT_EQ(services.openai.request_count() - before, c.requests) << c.name;
    }
}

TEST_F(Transcription, RequestThatCannotBeSent) {
    // Points the OpenAI service at a port that refuses connections. It needs a name to stay in
    // force through the call below; a temporary would end with its own statement.
    host::hosted::ScopedBase down(
        host::hosted::Service::openai_api,
        "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1");
    store_key("stt-openai_whisper", "wk");
    // Only the start is compared, because the rest is the transport's own wording.
    EXPECT_TRUE(transcribe("x").starts_with("error: Whisper request failed: "));
}

TEST_F(Transcription, InvalidAudioEndsTheCommandBeforeAnyRequest) {
    store_key("stt-openai_whisper", "wk");
    // Runs the single path and the chain. Both give the bare decoding message with no "All STT
    // providers failed" around it, so bad audio is not treated as one provider's failure.
    for (const char* chain : {"[]", R"([{"providerId":"openai_whisper"}])"}) {
        auto s = chat("openai", "");
        s.stt_chain = chain;
        save(s);
        // "QUJD" fills offsets 0 to 3, so the newline, byte value 10, is the symbol refused at
        // offset 4. Line breaks inside the base64 are not skipped.
        EXPECT_EQ(transcribe_base64("QUJD\nRA=="),
                  "error: Invalid audio data: Invalid symbol 10, offset 4.")
            << chain;
    }
    EXPECT_EQ(services.openai.request_count(), 0u);
}

TEST_F(Transcription, SaveWhisperKey) {
    ASSERT_TRUE(save_whisper_key("  wk-1  ").has_value());
    EXPECT_EQ(store.provider_key("provider:whisper"), "wk-1");
    // Saving a blank key succeeds and removes the stored entry, which is how a key is cleared; no
    // empty value is left behind.
    ASSERT_TRUE(save_whisper_key("   ").has_value());
    EXPECT_FALSE(store.has(key_service, "provider:whisper"));
}

}  // namespace
}  // namespace velmora::media
