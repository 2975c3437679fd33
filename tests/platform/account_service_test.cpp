/*
 * Runs sign-in, sign-up and the platform session commands against a fake account service, with
 * secrets kept in memory. A test sets the fake's reply, calls the functions directly or by command
 * name through the dispatch harness, and then checks the request sent, the answer text and what
 * was stored. Only an accepted, fully readable sign-in may write a session, and tokens must not
 * appear in a command's answer. The last test leaves out the memory store and uses the system's
 * Secret Service instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "keyring/secrets.hpp"
#include "platform/account.hpp"
#include "platform/account_testing.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_account_service.hpp"
#include "support/memory_secret_store.hpp"

namespace velmora::platform {
namespace {

using testing::FakeAccountService;
using testing::FakeReply;

// Passed to sign_in as its clock, so expiry times can be compared exactly.
constexpr std::int64_t fixed_now = 1'700'000'000;

// Sets the process-wide anon key for as long as the object lives. The destructor clears the
// override instead of restoring an earlier one, so two of these must not be nested.
struct ScopedAnonKey {
    explicit ScopedAnonKey(std::string key) { testing_hook::set_anon_key_for_tests(key); }
    ~ScopedAnonKey() { testing_hook::set_anon_key_for_tests(std::nullopt); }
};

// Flattens an answer into one comparable string: "ok " or "error " and then the JSON body. This is
// why expected error texts carry their own quotes. An unknown command gives a text of its own, so
// a mistyped name fails a comparison and no empty optional is read.
std::string answer_text(const std::optional<host::Answer>& answered) {
    if (!answered) return "<no such command>";
    return std::string(answered->ok ? "ok " : "error ") + answered->body;
}

class AccountService : public ::testing::Test {
  protected:
    std::string call(const std::string& name, const std::string& email = "",
                     const std::string& password = "") {
        nlohmann::json args = nlohmann::json::object();
        // Email and password are sent only for the two commands that take them; the others get an
        // empty object.
        if (name == "platform_sign_in" || name == "platform_sign_up")
            args = {{"email", email}, {"password", password}};
        return answer_text(harness.call(name, std::move(args)));
    }
    std::string stored() const { return store.provider_key("platform:session"); }

    // Members are built in this order and destroyed in reverse, so the harness goes first, while
    // the store, the fake service and the key are still in place.
    testing::ScopedMemorySecretStore store;
    FakeAccountService service;
    ScopedAnonKey key{"anon.test.key"};
    testing::DispatchHarness harness;
};

TEST_F(AccountService, SendsTheExactRequests) {
    service.on_sign_in(FakeReply::json(FakeAccountService::auth_reply()));
    service.on_sign_up(FakeReply::json(R"({"id":"u"})"));
    // The spaces and capitals must reach the service unchanged. The quote tests JSON escaping, and
    // the accented letter must go out as UTF-8 and not as an escape sequence.
    ASSERT_TRUE(sign_in(" Ada@Example.COM ", "p\"w \u00e9").has_value());
    // Empty credentials are sent as they are; refusing them is left to the service.
    ASSERT_TRUE(sign_up("", "").has_value());

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    struct Expected {
        const char* target;
        const char* body;
    };
    // Listed in the order of the two calls above, because requests are matched to it by index.
    const Expected expected[] = {
        {"/auth/v1/token?grant_type=password",
         "{\"email\":\" Ada@Example.COM \",\"password\":\"p\\\"w \u00e9\"}"},
        {"/auth/v1/signup", R"({"email":"","password":""})"},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST") << i;
        EXPECT_EQ(requests[i].target, expected[i].target) << i;
        EXPECT_EQ(requests[i].body, expected[i].body) << i;
        EXPECT_EQ(requests[i].header("apikey").value_or("<none>"), "anon.test.key") << i;
        EXPECT_EQ(requests[i].header("content-type").value_or("<none>"), "application/json") << i;
        // The anon key travels in the apikey header alone, with no authorization header beside it.
        EXPECT_FALSE(requests[i].has_header("authorization")) << i;
    }
}

TEST_F(AccountService, SignInStoresTheSessionAndAnswersItsPublicView) {
    service.on_sign_in(FakeReply::json(
        FakeAccountService::auth_reply("tok-a", "tok-r", 3600, "user-7", "ada@example.com")));
    auto session = sign_in("ada@example.com", "pw", [] { return fixed_now; });
    ASSERT_TRUE(session.has_value()) << session.error();
    // 1700000000 plus the reply's lifetime of 3600 seconds gives 1700003600, the number in the
    // stored text below.
    EXPECT_EQ(session->expires_at, fixed_now + 3600);
    EXPECT_EQ(stored(), R"({"accessToken":"tok-a","refreshToken":"tok-r","expiresAt":1700003600,)"
                        R"("user":{"id":"user-7","email":"ada@example.com"}})");

    // The command takes no clock from the test, so only the text up to the expiry value is
    // compared.
    const std::string signed_in = call("platform_sign_in", "ada@example.com", "pw");
    EXPECT_TRUE(signed_in.starts_with(R"(ok {"user":{"id":"user-7","email":"ada@example.com"},)"
                                      R"("expiresAt":)"))
        << signed_in;
    EXPECT_EQ(signed_in.find("tok-"), std::string::npos) << "tokens stay in the back end";
    // Equality shows that the command's sign-in replaced the session stored by the direct call
    // above, and that both commands build the same public view.
    EXPECT_EQ(call("platform_get_session"), signed_in);
}

// The reply's user has no email, yet the public view must still carry the key. The expiry is
// 1700000000 + 60.
TEST_F(AccountService, SignInWithoutAnEmailStoresAnEmptyOne) {
    service.on_sign_in(FakeReply::json(
        R"({"access_token":"a","refresh_token":"r","expires_in":60,"user":{"id":"u"}})"));
    ASSERT_TRUE(sign_in("x", "y", [] { return fixed_now; }).has_value());
    EXPECT_EQ(call("platform_get_session"),
              R"(ok {"user":{"id":"u","email":""},"expiresAt":1700000060})");
}

TEST_F(AccountService, RefusalsAnswerTheServicesTextAndStoreNothing) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* sign_in_error;
        const char* sign_up_error;
    };
    // Both calls get the same body, so the expected texts differ only where each falls back to its
    // own default. A description that is present but empty still wins over the error field, and a
    // field of the wrong type makes the body unusable even when msg is fine. The redirect is not
    // followed but treated as a refusal.
    const Case cases[] = {
        {"description first", 400,
         R"({"error":"invalid_grant","error_description":"Invalid login"})", "Invalid login",
         "Invalid login"},
        {"msg", 422, R"({"code":422,"msg":"Password too short"})", "Password too short",
         "Password too short"},
        {"error", 400, R"({"error":"invalid_request"})", "invalid_request", "invalid_request"},
        {"empty description", 400, R"({"error_description":"","error":"e"})", "", ""},
        {"a field of another type", 400, R"({"error":5,"msg":"m"})", "Sign-in failed",
         "Sign-up failed"},
        {"none of the three", 500, R"({"message":"boom"})", "Sign-in failed", "Sign-up failed"},
        {"not JSON", 502, "<html>Bad Gateway</html>", "Sign-in failed", "Sign-up failed"},
        {"empty body", 401, "", "Sign-in failed", "Sign-up failed"},
        {"a redirect", 302, R"({"msg":"moved"})", "moved", "moved"},
    };
    // Put directly into the store's entries, so it does not count as a write and the zero checked
    // below covers the sign-in and sign-up calls alone.
    store.state->entries[{"com.quentrel.velmora", "platform:session"}] = "earlier";
    for (const auto& c : cases) {
        service.on_sign_in(FakeReply::json(c.body, c.status));
        service.on_sign_up(FakeReply::json(c.body, c.status));
        auto in = sign_in("a", "b");
        ASSERT_FALSE(in.has_value()) << c.name;
        EXPECT_EQ(in.error().message(), c.sign_in_error) << c.name;
        auto up = sign_up("a", "b");
        ASSERT_FALSE(up.has_value()) << c.name;
        EXPECT_EQ(up.error().message(), c.sign_up_error) << c.name;
    }
    EXPECT_EQ(store.state->writes, 0);
    EXPECT_EQ(stored(), "earlier");
}

TEST_F(AccountService, UnreadableAcceptedSignInsStoreNothing) {
    // The first five bodies each lack one required field. 1.5 is not an integer.
    // 9223372036854775807 still fits in 64 bits, but adding it to the current time would overflow,
    // so it is refused as well.
    const char* bodies[] = {
        R"({"refresh_token":"r","expires_in":1,"user":{"id":"u"}})",
        R"({"access_token":"a","expires_in":1,"user":{"id":"u"}})",
        R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})",
        R"({"access_token":"a","refresh_token":"r","expires_in":1})",
        R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{"email":"e"}})",
        R"({"access_token":"a","refresh_token":"r","expires_in":1.5,"user":{"id":"u"}})",
        R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775807,"user":{"id":"u"}})",
        "not json",
    };
    for (const char* body : bodies) {
        service.on_sign_in(FakeReply::json(body));
        // All of these share one text, so the user is not told which field was at fault.
        EXPECT_EQ(call("platform_sign_in", "a", "b"), R"(error "failed to parse auth response")")
            << body;
    }
    EXPECT_EQ(store.state->writes, 0);
}

TEST_F(AccountService, ExchangesThatBreakOffFailWithTheRequestText) {
    // The connection closes before a status line, so there is no reply to read and the failure
    // belongs to the request itself.
    service.on_sign_in(FakeReply::fault_reply(FakeReply::Fault::close_before_status));
    service.on_sign_up(FakeReply::fault_reply(FakeReply::Fault::close_before_status));
    // The sign-in text keeps its cause, the HTTP client's own.
    const std::string signed_in = call("platform_sign_in", "a", "b");
    EXPECT_TRUE(signed_in.starts_with(R"(error "sign-in request failed: )")) << signed_in;
    // The literal is the whole answer as it would be with nothing after the colon, closing quote
    // included. A longer answer therefore proves that a cause was added.
    EXPECT_GT(signed_in.size(), std::string_view(R"(error "sign-in request failed: ")").size())
        << signed_in;
    EXPECT_EQ(call("platform_sign_up", "a", "b"), R"(error "sign-up request failed")");

    // Here the status arrives but the body is cut at 10, so the failure is reported as an
    // unreadable reply and not as a failed request.
    FakeReply cut = FakeReply::json(FakeAccountService::auth_reply());
    cut.fault = FakeReply::Fault::truncated_body;
    cut.truncate_at = 10;
    service.on_sign_in(cut);
    service.on_sign_up(cut);
    EXPECT_EQ(call("platform_sign_in", "a", "b"), R"(error "failed to parse auth response")");
    EXPECT_EQ(call("platform_sign_up", "a", "b"), R"(error "failed to parse sign-up response")");
    EXPECT_EQ(store.state->writes, 0);
}

TEST_F(AccountService, SignInReportsAStoreThatCannotSave) {
    service.on_sign_in(FakeReply::json(FakeAccountService::auth_reply()));
    // The service accepts the sign-in and only the save fails. The command must then answer with
    // an error, since no session was kept.
    store.state->set_error = keyring::StoreError::failed;
    EXPECT_EQ(call("platform_sign_in", "a", "b"),
              R"(error "failed to save secret to secure storage")");
}

TEST_F(AccountService, SignUpStoresNothingAndShowsNoTokens) {
    struct Case {
        const char* name;
        std::string reply;
        const char* answer;
    };
    // Confirmation counts as required unless the reply is a full sign-in with tokens. The user is
    // found either under "user" or at the top level, and valid JSON without one answers null.
    const Case cases[] = {
        {"confirmed at once", FakeAccountService::auth_reply("tok-a", "tok-r", 3600, "u1", "a@b"),
         R"(ok {"user":{"id":"u1","email":"a@b"},"confirmationRequired":false})"},
        {"confirmation sent", R"({"id":"u2","email":"c@d","confirmation_sent_at":"2026-01-01"})",
         R"(ok {"user":{"id":"u2","email":"c@d"},"confirmationRequired":true})"},
        {"no user", R"({})", R"(ok {"user":null,"confirmationRequired":true})"},
        {"not an object", R"([1])", R"(ok {"user":null,"confirmationRequired":true})"},
    };
    for (const auto& c : cases) {
        service.on_sign_up(FakeReply::json(c.reply));
        EXPECT_EQ(call("platform_sign_up", "a", "b"), c.answer) << c.name;
    }
    // Text that is not JSON is an error, unlike the array above, which parses but holds no user.
    service.on_sign_up(FakeReply::json("<html>"));
    EXPECT_EQ(call("platform_sign_up", "a", "b"), R"(error "failed to parse sign-up response")");
    EXPECT_EQ(store.state->writes, 0);
    // Even the reply that carried tokens leaves the user signed out; a session comes from sign-in
    // alone.
    EXPECT_EQ(call("platform_get_session"), "ok null");
}

// Against a real Secret Service only when tests/scripts/secret_service.sh provides one.
TEST(PlatformKeyring, KeepsTheSessionInTheSecretService) {
    // Checked before anything is built, so a skipped run does not touch a keyring.
    if (std::getenv("VELMORA_TEST_SECRET_SERVICE") == nullptr) {
        GTEST_SKIP() << "needs the private keyring of tests/scripts/secret_service.sh";
    }
    FakeAccountService service;
    testing::DispatchHarness harness;
    service.on_sign_in(FakeReply::json(
        FakeAccountService::auth_reply("tok-a", "tok-r", 3600, "user-9", "k@example.com")));

    const std::string signed_in = answer_text(harness.call(
        "platform_sign_in", nlohmann::json{{"email", "k@example.com"}, {"password", "pw"}}));
    ASSERT_TRUE(signed_in.starts_with("ok ")) << signed_in;
    // Read through the keyring layer and not through a command, which shows that the tokens are
    // stored although the answer leaves them out.
    auto entry = keyring::load_secret("platform:session");
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_TRUE(entry->starts_with(R"({"accessToken":"tok-a","refreshToken":"tok-r",)")) << *entry;
    EXPECT_EQ(answer_text(harness.call("platform_get_session", nlohmann::json::object())),
              signed_in);

    // Overwrites the good session to show that reading reports the damage, while the sign-out
    // below works without having to parse the entry.
    ASSERT_TRUE(keyring::save_secret("platform:session", "corrupt").has_value());
    EXPECT_EQ(answer_text(harness.call("platform_get_session", nlohmann::json::object())),
              R"(error "failed to parse stored platform session")");
    EXPECT_EQ(answer_text(harness.call("platform_sign_out", nlohmann::json::object())), "ok null");
    // A failed load would turn into "<error>" here, so this also shows that loading a removed
    // secret is not a failure.
    EXPECT_EQ(keyring::load_secret("platform:session").value_or("<error>"), "");
    EXPECT_EQ(answer_text(harness.call("platform_get_session", nlohmann::json::object())),
              "ok null");
}

}  // namespace
}  // namespace velmora::platform
