/*
 * Signs users up and in at the account service and keeps the resulting session in the keyring. A
 * request is built from the base address, the public key and the credentials; its reply is parsed
 * into a record, and sign-in turns the relative token lifetime into an absolute expiry before
 * saving. Loading reads the same JSON back through the field tables below, so writer and tables
 * must agree. Failures come back as results with short messages, and the public forms of a session
 * or sign-up leave the tokens out.
 */
#include "platform/account.hpp"

#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/strict_reader.hpp"
#include "host/hosted.hpp"
#include "keyring/secrets.hpp"
#include "platform/account_testing.hpp"

namespace velmora::json {

// A user without an email can still be read; the session then holds an empty email.
template <>
struct json_fields<platform::SupabaseUser> {
    using R = platform::SupabaseUser;
    static constexpr std::string_view name = "SupabaseUser";
    static constexpr auto fields =
        std::tuple{field("id", &R::id), field("email", &R::email, Missing::optional)};
};

template <>
struct json_fields<platform::SupabaseAuthResponse> {
    using R = platform::SupabaseAuthResponse;
    static constexpr std::string_view name = "SupabaseAuthResponse";
    static constexpr auto fields =
        std::tuple{field("access_token", &R::access_token),
                   field("refresh_token", &R::refresh_token),
                   field("expires_in", &R::expires_in), field("user", &R::user)};
};

// All three members are optional, so an error object that has none of them still parses and leads
// to the caller's fallback text.
template <>
struct json_fields<platform::SupabaseErrorBody> {
    using R = platform::SupabaseErrorBody;
    static constexpr std::string_view name = "SupabaseErrorBody";
    static constexpr auto fields =
        std::tuple{field("error", &R::error, Missing::optional),
                   field("error_description", &R::error_description, Missing::optional),
                   field("msg", &R::msg, Missing::optional)};
};

// These keys must match the ones session_json writes. Renaming one on a single side would make
// sessions already in the keyring unreadable.
template <>
struct json_fields<platform::PlatformSession> {
    using R = platform::PlatformSession;
    static constexpr std::string_view name = "PlatformSession";
    static constexpr auto fields =
        std::tuple{field("accessToken", &R::access_token),
                   field("refreshToken", &R::refresh_token), field("expiresAt", &R::expires_at),
                   field("user", &R::user)};
};

}  // namespace velmora::json

namespace velmora::platform {
namespace {

using json::Json;

// The service's public key, sent with every request; it is not a secret of the user.
constexpr std::string_view built_anon_key = VELMORA_SUPABASE_ANON_KEY;


// Replies and the stored session are objects whose members are read by name; keys not listed are
// skipped, and one the record reads that occurs twice makes the text unreadable.
constexpr json::ReadRules reply_rules{
    .positions = false, .byte_order_mark = true, .array_records = false, .extra_elements_trail = false};

// Drops the reader's own error and reports just that the text was unusable; callers choose the
// message or a substitute.
template <class Record>
std::optional<Record> read_reply(std::string_view text) {
    auto record = json::read_text<Record>(text, reply_rules);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// Shared by sign-up and sign-in, which differ in their path. The path is joined to the base as it
// stands, so it must bring its leading slash and any query string.
core::http::Request account_request(std::string_view path, std::string_view email,
                                    std::string_view password) {
    const json::OrderedJson body{{"email", email}, {"password", password}};
    auto request = core::http::json_post(account_base() + std::string(path), json::dump(body),
                                         {{"apikey", anon_key()}});
    // The sign-in form waits for this answer.
    request.time_limit = core::http::quick_exchange_limit();
    return request;
}

// The message of a refused request.
std::string refusal_text(const core::http::Response& response, std::string_view fallback) {
    auto body = response.read_body();
    // A body that cannot be read or parsed becomes an empty error record, so a refusal still
    // yields a message: the fallback.
    return auth_error_text(body ? parse_error_body(*body) : SupabaseErrorBody{}, fallback);
}

json::OrderedJson user_json(const PlatformUser& user) {
    return {{"id", user.id}, {"email", user.email}};
}

}  // namespace

// Whole seconds since the Unix epoch, the unit in which session expiry is kept.
std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::mutex testing_state::key_mutex;
std::optional<std::string> testing_state::key_override;

std::string anon_key() {
    // The lock covers the copy into the returned string, so the caller holds its own key even if
    // the override changes right afterwards.
    std::lock_guard lock(testing_state::key_mutex);
    return testing_state::key_override ? *testing_state::key_override
                                       : std::string(built_anon_key);
}

std::string account_base() {
    return host::hosted::base(host::hosted::Service::account_service);
}

// Judged by the base address alone; the key plays no part.
bool is_configured() {
    return !account_base().empty();
}

std::optional<SupabaseAuthResponse> parse_auth_response(std::string_view text) {
    return read_reply<SupabaseAuthResponse>(text);
}

// Unreadable text gives a record with no members set instead of a failure, which lets refusal
// handling go on without a separate case.
SupabaseErrorBody parse_error_body(std::string_view text) {
    return read_reply<SupabaseErrorBody>(text).value_or(SupabaseErrorBody{});
}

std::optional<PlatformSession> parse_platform_session(std::string_view text) {
    return read_reply<PlatformSession>(text);
}

std::string auth_error_text(const SupabaseErrorBody& body, std::string_view fallback) {
    // The order is the rule: the first member present wins, from the most descriptive to the
    // tersest. With error "invalid_grant" and error_description "Wrong password", the user sees
    // "Wrong password".
    for (const auto* field : {&body.error_description, &body.msg, &body.error}) {
        if (*field) return **field;
    }
    return std::string(fallback);
}

// Turns a lifetime into a point in time, so both values must be in seconds: now 1700000000 with a
// lifetime of 3600 gives 1700003600.
Result<PlatformSession> session_from_auth_response(const SupabaseAuthResponse& reply,
                                                   std::int64_t now) {
    std::int64_t expires_at = 0;
    // A lifetime that overflows the clock is not a lifetime the service meant.
    if (__builtin_add_overflow(now, reply.expires_in, &expires_at)) {
        return fail("failed to parse auth response");
    }
    return PlatformSession{reply.access_token, reply.refresh_token, expires_at,
                           PlatformUser{reply.user.id, reply.user.email.value_or("")}};
}

// The full form, tokens included, meant for the keyring; use public_session_json where the tokens
// must not appear.
json::OrderedJson session_json(const PlatformSession& session) {
    return {{"accessToken", session.access_token},
            {"refreshToken", session.refresh_token},
            {"expiresAt", session.expires_at},
            {"user", user_json(session.user)}};
}

json::OrderedJson public_session_json(const PlatformSession& session) {
    return {{"user", user_json(session.user)}, {"expiresAt", session.expires_at}};
}

PlatformSignUp public_sign_up(const Json& reply) {
    // With confirmation on, the service answers the new user itself; without, a whole session.
    PlatformSignUp out;
    // The presence of the token key decides, not its value. A reply that is no object therefore
    // counts as needing confirmation and brings no user.
    out.confirmation_required = !(reply.is_object() && reply.contains("access_token"));
    const Json* user = nullptr;
    if (reply.is_object()) {
        auto nested = reply.find("user");
        // A nested user object is preferred; otherwise the reply itself is taken as the user. The
        // pointer refers into the reply and is not kept beyond this call.
        user = nested != reply.end() && nested->is_object() ? &*nested : &reply;
    }
    if (user != nullptr) {
        auto id = user->find("id");
        // A user is reported when it has a string id. A missing or non-string email becomes empty
        // text instead of discarding the user.
        if (id != user->end() && id->is_string()) {
            auto email = user->find("email");
            out.user = PlatformUser{
                id->get<std::string>(),
                email != user->end() && email->is_string() ? email->get<std::string>() : ""};
        }
    }
    return out;
}

// Returns the raw reply because its shape depends on whether confirmation is on; public_sign_up
// can interpret it. Unlike sign_in, this saves no session.
Result<Json> sign_up(std::string_view email, std::string_view password) {
    auto sent = core::http::send(account_request("/auth/v1/signup", email, password));
    if (!sent) return fail("sign-up request failed");
    if (sent->status < 200 || sent->status > 299)
        return fail(refusal_text(*sent, "Sign-up failed"));
    auto body = sent->read_body();
    if (!body) return fail("failed to parse sign-up response");
    // The text comes from the network, so it goes through the bounded parser, and any failure
    // there gives the same message as an unreadable body.
    auto value = json::parse_bounded(*body);
    if (!value) return fail("failed to parse sign-up response");
    return std::move(*value);
}

Result<PlatformSession> sign_in(std::string_view email, std::string_view password,
                                const UnixClock& now) {
    auto sent =
        core::http::send(account_request("/auth/v1/token?grant_type=password", email, password));
    if (!sent) return fail(std::move(sent.error()).context("sign-in request failed: "));
    // A completed exchange may still be a refusal: statuses outside 200 to 299 take their message
    // from the error body.
    if (sent->status < 200 || sent->status > 299)
        return fail(refusal_text(*sent, "Sign-in failed"));
    auto body = sent->read_body();
    if (!body) return fail("failed to parse auth response");
    auto reply = parse_auth_response(*body);
    if (!reply) return fail("failed to parse auth response");
    // The clock is read once the reply has been parsed, so the expiry counts from that moment and
    // not from the sending of the request.
    auto session = session_from_auth_response(*reply, now());
    if (!session) return fail(std::move(session.error()));
    // Saving comes before returning, so a sign-in whose session cannot be stored is reported as
    // failed and the caller gets no session.
    if (auto saved = save_platform_session(*session); !saved) return fail(std::move(saved.error()));
    return std::move(*session);
}

Result<std::optional<PlatformSession>> load_platform_session() {
    auto text = keyring::load_secret(session_entry);
    if (!text) return fail(std::move(text.error()));
    // An empty secret means nobody is signed in, which is a success with no session. Text that is
    // there but cannot be parsed is an error, so callers can tell the two apart.
    if (text->empty()) return std::optional<PlatformSession>{};
    auto session = parse_platform_session(*text);
    if (!session) return fail("failed to parse stored platform session");
    return session;
}

Result<void> save_platform_session(const PlatformSession& session) {
    std::string text;
    try {
        // Strict: a token must be stored as received or not at all.
        text = session_json(session).dump();
    } catch (const json::OrderedJson::exception&) {
        // Serialising throws on text that is not valid UTF-8; the exception becomes a failed
        // result here, before the keyring entry is touched.
        return fail("failed to serialize session");
    }
    return keyring::save_secret(session_entry, text);
}

Result<void> clear_platform_session() {
    return keyring::clear_secret(session_entry);
}

}  // namespace velmora::platform
