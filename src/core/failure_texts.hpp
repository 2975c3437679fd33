#pragma once

// The openings of the failure texts the page reads to say what went wrong in plain words. The
// C++ that makes a failure builds it from these constants, and the page classifies by the
// generated list (web/src/generated/failure-texts.json), so rewording one fails the currency
// test instead of silently changing what the page says.

#include <array>
#include <string_view>

namespace velmora::core::failure_texts {

// What the page makes of a text that opens with a prefix.
enum class Meaning {
    // The server could not be reached.
    unreachable,
    // The HTTP status follows the prefix: 401 or 403 is a refused key, any other an error answer.
    status,
    // The server answered with an error.
    answered,
    // The provider's reply body follows the prefix, to be read for a refused key.
    quoted_body,
    // A speech service has no key ("… not configured …").
    not_configured,
};

inline constexpr std::string_view network_error_reaching = "Network error reaching ";
inline constexpr std::string_view failed_to_reach_provider = "failed to reach provider";
inline constexpr std::string_view failed_to_reach_image_api = "failed to reach OpenAI image API";
inline constexpr std::string_view http_status = "HTTP ";
inline constexpr std::string_view provider_returned = "Provider returned ";
inline constexpr std::string_view responses_error = "Responses API error (";
inline constexpr std::string_view responses_request_failed = "Responses API request failed: ";
inline constexpr std::string_view image_generation_failed = "OpenAI image generation failed: ";
inline constexpr std::string_view whisper_not_configured =
    "Whisper API key not configured. Add it in Settings -> Voice.";

struct FailureText {
    std::string_view name;
    std::string_view prefix;
    Meaning meaning;
};

inline constexpr std::array failure_texts{
    FailureText{"network_error_reaching", network_error_reaching, Meaning::unreachable},
    FailureText{"failed_to_reach_provider", failed_to_reach_provider, Meaning::unreachable},
    FailureText{"failed_to_reach_image_api", failed_to_reach_image_api, Meaning::unreachable},
    FailureText{"responses_request_failed", responses_request_failed, Meaning::unreachable},
    FailureText{"http_status", http_status, Meaning::status},
    FailureText{"responses_error", responses_error, Meaning::status},
    FailureText{"provider_returned", provider_returned, Meaning::answered},
    FailureText{"image_generation_failed", image_generation_failed, Meaning::quoted_body},
    FailureText{"whisper_not_configured", whisper_not_configured, Meaning::not_configured},
};

constexpr std::string_view meaning_name(Meaning meaning) {
    switch (meaning) {
        case Meaning::unreachable:
            return "unreachable";
        case Meaning::status:
            return "status";
        case Meaning::answered:
            return "answered";
        case Meaning::quoted_body:
            return "quoted_body";
        case Meaning::not_configured:
            return "not_configured";
    }
    return "answered";
}

}  // namespace velmora::core::failure_texts
