/*
 * Tests account handling layer by layer: reading the service's replies, choosing an error text,
 * turning a lifetime into an expiry time, storing the session as JSON and finally answering the
 * commands. Each layer is tested by direct calls, the commands through the dispatch harness, and
 * secrets stay in memory. No case gets as far as sending a request. Stored sessions are read more
 * strictly than service replies, and a session that cannot be read stays in the store until
 * sign-out removes it.
 */
#include "platform/account.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "host/hosted_testing.hpp"
#include "support/dispatch_harness.hpp"
#include "support/memory_secret_store.hpp"

namespace velmora::platform {
namespace {

using keyring::StoreError;
using testing::ScopedMemorySecretStore;

// Written with the service's snake_case keys. It is the complete reply for the parser below and,
// put into the store, an example of a text that must not pass for a stored session.
constexpr const char* good_reply =
    R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"u","email":"e"}})";

// Checks only whether a reply is accepted, not the values read from it.
TEST(AuthResponse, ReadsOnlyWholeReplies) {
    struct Case {
        const char* name;
        const char* body;
        bool readable;
    };
    // Unknown keys are ignored, and the email may be missing or null but not a number. The
    // lifetime must be written as an integer: 3600.0 and 36e2 are whole in value but parse as
    // floating point, and 9223372036854775808 is one above the 64-bit maximum. A repeated key is
    // refused, so neither of its two values is picked silently.
    const Case cases[] = {
        {"complete", good_reply, true},
        {"extra keys", R"({"access_token":"a","token_type":"bearer","refresh_token":"r",
            "expires_in":1,"user":{"id":"u","role":"x"},"x":[1]})",
         true},
        {"null email", R"({"access_token":"a","refresh_token":"r","expires_in":1,
            "user":{"id":"u","email":null}})",
         true},
        {"negative lifetime", R"({"access_token":"a","refresh_token":"r","expires_in":-5,
            "user":{"id":"u"}})",
         true},
        {"no access_token", R"({"refresh_token":"r","expires_in":1,"user":{"id":"u"}})", false},
        {"no refresh_token", R"({"access_token":"a","expires_in":1,"user":{"id":"u"}})", false},
        {"no expires_in", R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})", false},
        {"no user", R"({"access_token":"a","refresh_token":"r","expires_in":1})", false},
        {"no user id", R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{}})",
         false},
        {"fractional lifetime", R"({"access_token":"a","refresh_token":"r","expires_in":3600.5,
            "user":{"id":"u"}})",
         false},
        {"whole number with a fraction", R"({"access_token":"a","refresh_token":"r",
            "expires_in":3600.0,"user":{"id":"u"}})",
         false},
        {"exponent", R"({"access_token":"a","refresh_token":"r","expires_in":36e2,
            "user":{"id":"u"}})",
         false},
        {"beyond 64 bits", R"({"access_token":"a","refresh_token":"r",
            "expires_in":9223372036854775808,"user":{"id":"u"}})",
         false},
        {"lifetime as text", R"({"access_token":"a","refresh_token":"r","expires_in":"1",
            "user":{"id":"u"}})",
         false},
        {"numeric email", R"({"access_token":"a","refresh_token":"r","expires_in":1,
            "user":{"id":"u","email":5}})",
         false},
        {"token given twice", R"({"access_token":"a","access_token":"b","refresh_token":"r",
            "expires_in":1,"user":{"id":"u"}})",
         false},
        {"user id given twice", R"({"access_token":"a","refresh_token":"r","expires_in":1,
            "user":{"id":"u","id":"v"}})",
         false},
        {"not JSON", "<html>", false},
        {"empty", "", false},
        {"array", "[]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_auth_response(c.body).has_value(), c.readable) << c.name;
    }
}

// The order of preference is error_description, then msg, then error, whatever their order in the
// body.
TEST(AuthErrorText, TakesTheFirstPresentFieldOfAReadableBody) {
    struct Case {
        const char* name;
        const char* body;
        const char* expected;
    };
    // Null counts as absent and lets the next field speak, while an empty string counts as present
    // and is returned. A wrong type or a repeat in one of the three fields discards the whole
    // body, so {"error":{},"msg":"m"} gives the fallback although msg is readable. Other keys,
    // such as a numeric code, do no harm.
    const Case cases[] = {
        {"description over error", R"({"error":"invalid_grant","error_description":"Bad login"})",
         "Bad login"},
        {"msg over error", R"({"error":"e","msg":"Too many"})", "Too many"},
        {"all three", R"({"msg":"m","error":"e","error_description":"d"})", "d"},
        {"msg alone", R"({"msg":"Signups not allowed","code":422})", "Signups not allowed"},
        {"error alone", R"({"error":"invalid_grant"})", "invalid_grant"},
        {"empty description is present", R"({"error_description":"","msg":"m"})", ""},
        {"null is absent", R"({"error_description":null,"msg":"m"})", "m"},
        {"none of the three", R"({"code":400,"message":"x"})", "Fallback"},
        {"numeric field spoils the body", R"({"error_description":5,"msg":"m"})", "Fallback"},
        {"object field spoils the body", R"({"error":{},"msg":"m"})", "Fallback"},
        {"repeated field spoils the body", R"({"msg":"a","msg":"b"})", "Fallback"},
        {"not JSON", "Bad Gateway", "Fallback"},
        {"empty", "", "Fallback"},
        {"array", R"(["msg"])", "Fallback"},
    };
    for (const auto& c : cases) {
        // The two functions are tested as a chain: a body that cannot be read is passed on as such
        // and ends in the caller's fallback text.
        EXPECT_EQ(auth_error_text(parse_error_body(c.body), "Fallback"), c.expected) << c.name;
    }
}

TEST(SessionFromAuthResponse, AddsTheLifetimeToTheClockAndRefusesOverflow) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t now, expires_in;
        // Empty where the sum does not fit in 64 bits and a refusal is expected.
        std::optional<std::int64_t> expires_at;
    };
    // A zero or negative lifetime is accepted and gives an expiry at or before now: 1700000000 -
    // 60 is 1699999940. The fourth row lands exactly on the maximum, and the fifth is one second
    // longer and overflows. The last row goes below the minimum, so both ends are checked.
    const Case cases[] = {
        {1'700'000'000, 3600, 1'700'003'600},
        {1'700'000'000, 0, 1'700'000'000},
        {1'700'000'000, -60, 1'699'999'940},
        {1'700'000'000, max - 1'700'000'000, max},
        {1'700'000'000, max - 1'699'999'999, std::nullopt},
        {1'700'000'000, max, std::nullopt},
        {-1, min, std::nullopt},
    };
    for (const auto& c : cases) {
        // The missing email must become an empty string in the session, as the comparison below
        // expects.
        SupabaseAuthResponse reply{"a", "r", c.expires_in, {"u", std::nullopt}};
        auto session = session_from_auth_response(reply, c.now);
        if (!c.expires_at) {
            ASSERT_FALSE(session.has_value()) << c.expires_in;
            // An overflow gives the same text as an unreadable reply, so callers have one failure
            // to handle.
            EXPECT_EQ(session.error().message(), "failed to parse auth response");
            continue;
        }
        ASSERT_TRUE(session.has_value()) << c.expires_in;
        EXPECT_EQ(*session, (PlatformSession{"a", "r", *c.expires_at, {"u", ""}}));
    }
}

TEST(PlatformSessionStore, StoresCompactJsonAndReadsItBack) {
    ScopedMemorySecretStore store;
    const PlatformSession session{"acc", "ref", 42, {"u-1", "ada@example.com"}};
    ASSERT_TRUE(save_platform_session(session).has_value());
    // Pins the stored form: camelCase keys in this order and no spaces. Sessions already saved on
    // a user's machine have this shape, so a renamed key would make them unreadable.
    EXPECT_EQ(store.provider_key("platform:session"),
              R"({"accessToken":"acc","refreshToken":"ref","expiresAt":42,)"
              R"("user":{"id":"u-1","email":"ada@example.com"}})");
    auto loaded = load_platform_session();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Loading gives an optional inside the result, so this equality also requires that a session
    // was found.
    EXPECT_EQ(*loaded, session);
}

TEST(PlatformSessionStore, ReadsStoredTextsStrictly) {
    struct Case {
        const char* name;
        const char* stored;
        bool readable;
    };
    // The email is required here and must be a string, unlike in the service's reply, because
    // saving writes an empty one when there is none. Unknown keys such as "v" are still accepted.
    const Case cases[] = {
        {"extra keys ignored",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"user":{"id":"u","email":""},"v":2})",
         true},
        {"no email", R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"user":{"id":"u"}})",
         false},
        {"null email",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"user":{"id":"u","email":null}})",
         false},
        {"no expiry", R"({"accessToken":"a","refreshToken":"r","user":{"id":"u","email":""}})",
         false},
        {"fractional expiry",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":1.5,"user":{"id":"u","email":""}})",
         false},
        {"no refresh token", R"({"accessToken":"a","expiresAt":1,"user":{"id":"u","email":""}})",
         false},
        {"service's snake_case", good_reply, false},
        {"not JSON", "not json", false},
    };
    for (const auto& c : cases) {
        ScopedMemorySecretStore store;
        // Placed directly in the store, since saving a session could not produce these malformed
        // texts.
        store.state->entries[{"com.quentrel.velmora", "platform:session"}] = c.stored;
        auto loaded = load_platform_session();
        if (c.readable) {
            // Both levels are checked: success with an empty optional would mean that nothing was
            // stored.
            EXPECT_TRUE(loaded.has_value() && loaded->has_value()) << c.name;
        } else {
            ASSERT_FALSE(loaded.has_value()) << c.name;
            EXPECT_EQ(loaded.error().message(), "failed to parse stored platform session") << c.name;
        }
        // A failed read must not delete the entry; removing it is the job of sign-out.
        EXPECT_TRUE(store.has("com.quentrel.velmora", "platform:session")) << "left in place";
    }
}

TEST(PlatformSessionStore, PassesStoreFailuresThrough) {
    {
        ScopedMemorySecretStore store;
        // With value_or an error would become a default session, which is not nullopt. The check
        // therefore passes only when the load succeeds and finds nothing.
        EXPECT_EQ(load_platform_session().value_or(PlatformSession{}), std::nullopt) << "none";
        // A store that cannot be opened gives loading and saving the same text, while the failures
        // in the next block name the step that broke.
        store.state->refuse_open = true;
        EXPECT_EQ(load_platform_session().error().message(), "failed to open secure storage entry");
        EXPECT_EQ(save_platform_session({}).error().message(), "failed to open secure storage entry");
    }
    {
        ScopedMemorySecretStore store;
        store.state->get_error = StoreError::failed;
        store.state->set_error = StoreError::failed;
        EXPECT_EQ(load_platform_session().error().message(), "failed to load secret from secure storage");
        EXPECT_EQ(save_platform_session({}).error().message(), "failed to save secret to secure storage");
    }
}

// Calls commands by name over an in-memory store, without setting an account service itself. The
// derived fixture adds one.
class AccountCommands : public ::testing::Test {
  protected:
    std::string answer(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto answered = harness.call(name, std::move(args));
        if (!answered) return "<no such command>";
        return std::string(answered->ok ? "ok " : "error ") + answered->body;
    }
    // Bypasses the save path, so any text can be stored, even a broken one, and the write count
    // stays untouched.
    void store_text(const std::string& text) {
        store.state->entries[{"com.quentrel.velmora", "platform:session"}] = text;
    }

    ScopedMemorySecretStore store;
    testing::DispatchHarness harness;
};

TEST_F(AccountCommands, WithoutAnAccountServiceNothingIsAsked) {
    // The refusals below hold only when no service address is built in, so other builds skip the
    // test.
    if (!account_base().empty()) GTEST_SKIP() << "this build names an account service";
    // This is not a readable session, so a get-session that reached the store would answer with a
    // parse error. The expected refusal shows that the configuration is checked first.
    store_text("left alone");
    const nlohmann::json sign_args{{"email", "a@b.c"}, {"password", "p"}};
    const std::string refused = R"(error "No account service is configured in this build.")";
    EXPECT_EQ(answer("platform_sign_up", sign_args), refused);
    EXPECT_EQ(answer("platform_sign_in", sign_args), refused);
    EXPECT_EQ(answer("platform_sign_out"), refused);
    EXPECT_EQ(answer("platform_get_session"), refused);
    // The one command here that must not refuse, since callers use it to find out whether the
    // others can work.
    EXPECT_EQ(answer("platform_is_configured"), "ok false");
    EXPECT_EQ(store.state->writes, 0);
}

// The base is set after the inherited harness has been built, so the commands must look the
// address up later than that. It is also destroyed first, before the harness and the store.
class ConfiguredAccountCommands : public AccountCommands {
  protected:
    // Nothing in these cases reaches the service, so any loopback address configures it.
    host::hosted::ScopedBase base{host::hosted::Service::account_service, "http://127.0.0.1:9"};
};

TEST_F(ConfiguredAccountCommands, GetSessionShowsNoTokens) {
    EXPECT_EQ(answer("platform_is_configured"), "ok true");
    EXPECT_EQ(answer("platform_get_session"), "ok null");
    // An expiry of 99 lies far in the past, yet the session is still answered: this command
    // reports the time and does not judge it. The tokens and the unknown key must be dropped.
    store_text(R"({"accessToken":"secret-a","refreshToken":"secret-r","expiresAt":99,)"
               R"("user":{"id":"u","email":"e@x"},"extra":1})");
    EXPECT_EQ(answer("platform_get_session"),
              R"(ok {"user":{"id":"u","email":"e@x"},"expiresAt":99})");
}

TEST_F(ConfiguredAccountCommands, SignOutRemovesACorruptSession) {
    store_text("{broken");
    EXPECT_EQ(answer("platform_get_session"), R"(error "failed to parse stored platform session")");
    // Asked twice because the first failed read must leave the entry, and so the error, in place.
    EXPECT_EQ(answer("platform_get_session"), R"(error "failed to parse stored platform session")");
    // Sign-out does not need to read the session, which gives the user a way out of a corrupt one.
    EXPECT_EQ(answer("platform_sign_out"), "ok null");
    EXPECT_FALSE(store.has("com.quentrel.velmora", "platform:session"));
    EXPECT_EQ(answer("platform_get_session"), "ok null");
    EXPECT_EQ(answer("platform_sign_out"), "ok null") << "nothing stored";
}

TEST_F(ConfiguredAccountCommands, SignOutReportsAStoreThatCannotDelete) {
    store_text("{}");
    // When the delete fails, sign-out must say so and not answer ok, because the session is still
    // stored.
    store.state->remove_error = StoreError::failed;
    EXPECT_EQ(answer("platform_sign_out"), R"(error "failed to clear secret from secure storage")");
    EXPECT_TRUE(store.has("com.quentrel.velmora", "platform:session"));
}

}  // namespace
}  // namespace velmora::platform
