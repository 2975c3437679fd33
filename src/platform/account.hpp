#pragma once

// The platform account on the hosted authentication service: sign-up and sign-in with e-mail and
// password, and the session a sign-in yields, kept as one JSON text in the credential store.
// Tokens stay in the back end; the page is only ever given the public view.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::platform {

inline constexpr std::string_view session_entry = "platform:session";
inline constexpr std::string_view not_configured_text =
    "No account service is configured in this build.";

struct SupabaseUser {
    std::string id;
    std::optional<std::string> email;
};

struct SupabaseAuthResponse {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_in = 0;
    SupabaseUser user;
};

struct SupabaseErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::string> msg;
};

struct PlatformUser {
    std::string id;
    std::string email;

    bool operator==(const PlatformUser&) const = default;
};

struct PlatformSession {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;
    PlatformUser user;

    bool operator==(const PlatformSession&) const = default;
};

// Unix seconds now; injectable so tests can pin `expiresAt`.
using UnixClock = std::function<std::int64_t()>;
std::int64_t unix_now();

// The key the requests carry (the build's unless a test replaced it).
std::string anon_key();

// The authentication service's base address; empty when the build names none.
std::string account_base();
bool is_configured();

std::optional<SupabaseAuthResponse> parse_auth_response(std::string_view text);
// An unreadable body counts as one with all three fields absent.
SupabaseErrorBody parse_error_body(std::string_view text);
std::optional<PlatformSession> parse_platform_session(std::string_view text);

// The first present of `error_description`, `msg`, `error`, else the fallback.
std::string auth_error_text(const SupabaseErrorBody& body, std::string_view fallback);

// Fails when `now + expires_in` leaves the signed 64-bit range.
Result<PlatformSession> session_from_auth_response(const SupabaseAuthResponse& reply,
                                                   std::int64_t now);

// The stored form: every field, compact.
json::OrderedJson session_json(const PlatformSession& session);
// What the page sees: {"user": {"id", "email"}, "expiresAt"}.
json::OrderedJson public_session_json(const PlatformSession& session);

// A sign-up as the page may see it: the new user when the reply names one, and whether the
// address is still to be confirmed.
struct PlatformSignUp {
    std::optional<PlatformUser> user;
    bool confirmation_required = false;
};

PlatformSignUp public_sign_up(const json::Json& reply);

// The reply body of a successful sign-up, parsed; stores nothing.
Result<json::Json> sign_up(std::string_view email, std::string_view password);
// The new session, already stored.
Result<PlatformSession> sign_in(std::string_view email, std::string_view password,
                                const UnixClock& now = unix_now);

Result<std::optional<PlatformSession>> load_platform_session();
Result<void> save_platform_session(const PlatformSession& session);
Result<void> clear_platform_session();

}  // namespace velmora::platform

namespace velmora::json {

template <>
struct json_fields<platform::PlatformUser> {
    using R = platform::PlatformUser;
    static constexpr std::string_view name = "PlatformUser";
    static constexpr auto fields = std::tuple{field("id", &R::id), field("email", &R::email)};
};

template <>
struct json_fields<platform::PlatformSignUp> {
    using R = platform::PlatformSignUp;
    static constexpr std::string_view name = "PlatformSignUp";
    static constexpr auto fields = std::tuple{
        field("user", &R::user),
        field("confirmationRequired", &R::confirmation_required),
    };
};

}  // namespace velmora::json
