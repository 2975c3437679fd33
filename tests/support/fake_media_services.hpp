#pragma once

// Fake OpenAI (speech, transcription, images) and ElevenLabs servers, with the hosted base
// addresses pointed at them for the fixture's life.

#include <string>
#include <string_view>

#include "host/hosted_testing.hpp"
#include "support/fake_http_server.hpp"

namespace velmora::testing {

struct FakeMediaServices {
    FakeHttpServer openai;
    FakeHttpServer elevenlabs;
    host::hosted::ScopedBase openai_base{host::hosted::Service::openai_api,
                                         openai.base_url() + "/v1"};
    host::hosted::ScopedBase elevenlabs_base{host::hosted::Service::elevenlabs_api,
                                             elevenlabs.base_url()};

    static constexpr const char* speech_path = "/v1/audio/speech";
    static constexpr const char* transcription_path = "/v1/audio/transcriptions";
    static constexpr const char* images_path = "/v1/images/generations";
    static std::string elevenlabs_path(std::string_view voice_id) {
        return "/v1/text-to-speech/" + std::string(voice_id);
    }
};

}  // namespace velmora::testing
