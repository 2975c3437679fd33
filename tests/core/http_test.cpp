/*
 * Sends requests to local servers and checks both what the client returns and what arrived at the
 * other end. A fake server answers by method and path and records requests; a second one plays a
 * proxy that refuses. An error from send means no reply could be taken as the provider's, while a
 * response with a status may still hold a body that cannot be read. Gates hold a reply until the
 * test opens them, so cancellation and timeouts are checked against a server known to be waiting.
 * The fault hook, cancellation and proxy variables act on the whole process, so scoped objects put
 * them back.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "core/http_testing.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/refusing_proxy.hpp"

namespace velmora::core::http {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;

TEST(HttpClient, PostCarriesHeadersAndRawBodyWithoutExpect) {
    FakeHttpServer server;
    // A 201 instead of the usual 200 shows that the status comes from the reply and is not
    // assumed.
    server.on("POST", "/v1/echo", FakeReply::json(R"({"ok":true})", 201));
    // Large enough that curl would otherwise ask for "100-continue".
    std::string body = "{\"text\":\"" + std::string(200000, 'x') + "\"}";
    auto response =
        send(json_post(server.base_url() + "/v1/echo?x=1", body, {{"authorization", "Bearer k"}}));
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->read_body().value(), R"({"ok":true})");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The query `?x=1` was part of the URL, yet the recorded path, like the registered route, is
    // without it.
    EXPECT_EQ(requests[0].path, "/v1/echo");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer k");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // curl adds this header to large uploads by itself and then holds the body back for an interim
    // reply, so the client has to override it.
    EXPECT_FALSE(requests[0].has_header("expect"));
}

TEST(HttpClient, GetSendsNoBodyAndNoContentType) {
    FakeHttpServer server;
    server.on("GET", "/models", FakeReply::json("[]"));
    // The method is left unset: a Request is a GET by default, as the recorded method below
    // confirms.
    Request request;
    request.url = server.base_url() + "/models";
    auto response = send(request);
    ASSERT_TRUE(response.has_value()) << response.error();
    auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_TRUE(recorded.body.empty());
    EXPECT_FALSE(recorded.has_header("content-type"));
    EXPECT_FALSE(recorded.has_header("authorization"));
}

TEST(HttpClient, ABodySinkTakesTheBodyPieceByPieceAndCanStopIt) {
    FakeHttpServer server;
    // Long enough to reach the sink in more than one piece. If it came in one, a sink that stops
    // at the first piece would already hold all 300000 bytes and the "shorter than the body" check
    // would fail.
    const std::string body(300000, 'p');
    server.on("GET", "/package", FakeReply::json(body));
    for (bool keep_reading : {true, false}) {
        std::string taken;
        long status_seen = 0;
        Request request;
        request.url = server.base_url() + "/package";
        // Captures locals by reference, which holds because send runs to its end in this scope.
        // The returned bool decides whether the transfer goes on.
        request.body_sink = [&](const Response& head, std::string_view chunk) {
            status_seen = head.status;
            taken.append(chunk);
            return keep_reading;
        };
        auto response = send(request);
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(status_seen, 200) << "the head is read before the body";
        // With a sink set, the bytes go to it alone; the response does not keep a second copy.
        EXPECT_TRUE(response->body.empty());
        if (keep_reading) {
            EXPECT_EQ(taken, body);
            EXPECT_FALSE(response->body_error);
        } else {
            EXPECT_LT(taken.size(), body.size());
            // A stopped read is reported beside the status, not as a failed send, because the head
            // had already arrived.
            ASSERT_TRUE(response->body_error.has_value());
            EXPECT_EQ(response->body_error->message(), "reply body refused by its reader");
        }
    }
}

TEST(HttpClient, StatusCodesPassThroughAndRedirectsAreNotFollowed) {
    FakeHttpServer server;
    FakeReply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/elsewhere"}};
    server.on("GET", "/moved", redirect);
    // The redirect's target is served as well, so a client that followed it would leave a recorded
    // request for the last check to find.
    server.on("GET", "/elsewhere", FakeReply::json("{}"));
    // The values sit at the edges of the status classes: none of them, not even 500, turns into an
    // error of send. Each round registers the same route again and relies on the newest reply
    // being the one served.
    for (int status : {299, 300, 400, 499, 500}) {
        server.on("GET", "/s", FakeReply::json("body", status));
        Request request;
        request.url = server.base_url() + "/s";
        auto response = send(request);
        ASSERT_TRUE(response.has_value()) << status;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, "body");
    }
    Request request;
    request.url = server.base_url() + "/moved";
    auto response = send(request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 302);
    for (const auto& r : server.requests()) EXPECT_NE(r.path, "/elsewhere");
}

TEST(HttpClient, FailuresBeforeAStatusAreSendFailures) {
    FakeHttpServer server;
    server.on("POST", "/drop", FakeReply::fault_reply(FakeReply::Fault::close_before_status));
    struct Case {
        const char* name;
        Request request;
    };
    // A line break inside a value would end the header line early and turn the rest into something
    // else on the wire, so the whole request is refused instead of being sent altered.
    Request bad_header = json_post(server.base_url() + "/drop", "{}", {{"x-api-key", "a\r\nb"}});
    Request bad_header_lf = json_post(server.base_url() + "/drop", "{}", {{"x-api-key", "a\nb"}});
    Request bad_control = json_post(server.base_url() + "/drop", "{}", {{"x-api-key", "a\x01"}});
    const Case cases[] = {
        {"refused port",
         json_post("http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/x", "{}")},
        {"close before status", json_post(server.base_url() + "/drop", "{}")},
        {"not a url", json_post("not a url", "{}")},
        {"file scheme", json_post("file:///etc/hostname", "{}")},
        {"header with CR LF", bad_header},
        {"header with LF", bad_header_lf},
        {"header with a control character", bad_control},
    };
    for (const auto& c : cases) {
        auto response = send(c.request);
        // EXPECT, not ASSERT, so one wrong case does not hide the others; the error is then read
        // only if there is one.
        EXPECT_FALSE(response.has_value()) << c.name;
        if (!response) {
            EXPECT_FALSE(response.error().message().empty()) << c.name;
        }
    }
    // Only the dropped request reached the server; bad headers never left the process.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, AHeaderThatCannotBeAddedFailsTheRequest) {
    FakeHttpServer server;
    server.on("POST", "/v1/echo", FakeReply::json("{}"));
    // Adds its lines in the order authorization, content type, Expect, which is what the numbers 1
    // to 3 in the cases refer to.
    const Request json_request =
        json_post(server.base_url() + "/v1/echo", "{}", {{"authorization", "Bearer k"}});
    // Has a body but names no content type. curl would label such a POST body as form data by
    // itself, and an empty content type line keeps it from doing so; losing that line must fail
    // the request too.
    Request untyped_body;
    untyped_body.method = "POST";
    untyped_body.url = server.base_url() + "/v1/echo";
    untyped_body.headers = {{"authorization", "Bearer k"}};
    untyped_body.body = "raw";
    struct Case {
        const char* name;
        // A reference, so both requests must be declared before the cases and outlive them.
        const Request& request;
        int failing_line;  // in the order the lines are added
    };
    const Case cases[] = {
        {"a header of the caller", json_request, 1},
        {"the content type", json_request, 2},
        {"the Expect override", json_request, 3},
        {"the empty content type of a body without one", untyped_body, 3},
    };
    // Turns the fault off on the way out, even when a failed ASSERT returns early; otherwise the
    // setting would carry over into later tests.
    struct FaultOff {
        ~FaultOff() { testing_hook::fail_header_append(0); }
    } off;
    for (const auto& c : cases) {
        testing_hook::fail_header_append(c.failing_line);
        auto response = send(c.request);
        ASSERT_FALSE(response.has_value()) << c.name << ": sent without the header";
        EXPECT_EQ(response.error().message(), "Out of memory") << c.name;
    }
    EXPECT_EQ(server.request_count(), 0u) << "nothing went out";

    // 0 means no line fails. The same request now goes through, which ties the failures above to
    // the hook and not to the request.
    testing_hook::fail_header_append(0);
    auto response = send(json_request);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer k");
}

TEST(HttpClient, TruncatedBodyIsAnUnreadableReplyNotASendFailure) {
    FakeHttpServer server;
    FakeReply reply = FakeReply::json(R"({"choices":[{"message":{"content":"hello"}}]})");
    reply.fault = FakeReply::Fault::truncated_body;
    // Well short of the full JSON text, so the connection ends after the status but before the
    // promised body is complete.
    reply.truncate_at = 10;
    server.on("POST", "/cut", reply);
    auto response = send(json_post(server.base_url() + "/cut", "{}"));
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 200);
    // The two readers treat the cut differently: read_body reports an error, while body_or_empty
    // yields an empty string and drops the partial bytes.
    EXPECT_FALSE(response->read_body().has_value());
    EXPECT_EQ(response->body_or_empty(), "");
}

TEST(HttpClient, HeldReplyWaitsForTheTest) {
    FakeHttpServer server;
    auto reply = FakeReply::json("late");
    // Held by a shared pointer, so the test and the server act on the same gate.
    reply.gate = std::make_shared<testing::ReplyGate>();
    server.on("GET", "/held", reply);
    Request request;
    request.url = server.base_url() + "/held";
    auto pending = std::async(std::launch::async, [&] { return send(request); });
    // The order matters: waiting first makes sure the request has arrived before it is counted,
    // and the gate must open before pending.get(), which would otherwise wait for a reply that is
    // still held.
    reply.gate->wait_reached();
    EXPECT_EQ(server.request_count(), 1u);
    reply.gate->release();
    auto response = pending.get();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "late");
}

TEST(HttpClient, ABodyOverTheReplyLimitIsCutOffWithoutReadingTheRest) {
    FakeHttpServer server;
    struct Case {
        const char* name;
        FakeReply reply;
        std::size_t limit;
        bool readable;
    };
    // The limit is inclusive: 1000 bytes under a limit of 1000 can be read, 1001 cannot, and a
    // limit of 0 still admits an empty body. The streamed case offers 2^30 bytes against 4096, so
    // reading it all before refusing would show in the server's count.
    const Case cases[] = {
        {"at the limit", FakeReply::json(std::string(1000, 'a')), 1000, true},
        {"one byte over", FakeReply::json(std::string(1001, 'a')), 1000, false},
        {"an empty body under a zero limit", FakeReply::json(""), 0, true},
        {"far over, streamed", FakeReply::huge("[1,", std::size_t{1} << 30), 4096, false},
    };
    for (const auto& c : cases) {
        server.on("GET", "/big", c.reply);
        Request request;
        request.url = server.base_url() + "/big";
        request.reply_limit = c.limit;
        auto response = send(request);
        ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error();
        EXPECT_EQ(response->status, 200) << c.name;
        auto body = response->read_body();
        EXPECT_EQ(body.has_value(), c.readable) << c.name;
        if (!c.readable) {
            EXPECT_EQ(body.error().message(), fmt::format("reply body larger than {} bytes", c.limit))
                << c.name;
            EXPECT_EQ(body.error().kind(), ErrorKind::too_large) << c.name;
            // Going over the limit leaves the status readable, and what was kept of the body never
            // exceeds the limit.
            EXPECT_LE(response->body.size(), c.limit) << c.name;
        }
    }
    // Only what the socket buffers held went out of the gigabyte.
    EXPECT_LT(server.streamed_bytes(), std::size_t{64} << 20);
}

TEST(HttpClient, AProviderThatNeverAnswersRunsOutOfTime) {
    FakeHttpServer server;
    auto reply = FakeReply::json("late");
    reply.gate = std::make_shared<testing::ReplyGate>();
    server.on("GET", "/held", reply);
    Request request;
    request.url = server.base_url() + "/held";
    // Limits the whole wait for the reply. The gate stays shut until after send has returned, so
    // only this limit can end the request.
    request.time_limit = std::chrono::milliseconds(300);
    auto response = send(request);
    ASSERT_FALSE(response.has_value()) << "a status arrived: " << response->status;
    EXPECT_EQ(response.error().message(), "no reply within 300 ms");
    EXPECT_EQ(response.error().kind(), ErrorKind::timed_out);
    // Lets the held reply go before the server is destroyed at the end of the scope.
    reply.gate->release();
}

TEST(HttpClient, ASilentServerRunsOutOfIdleTimeWhileASlowReplyGoesOn) {
    using namespace std::chrono_literals;
    FakeHttpServer server;
    auto silent = FakeReply::json("late");
    silent.gate = std::make_shared<testing::ReplyGate>();
    server.on("GET", "/silent", silent);
    auto slow = FakeReply::json("slow but alive");  // 14 bytes, one each 150 ms: 2.1 s
    slow.trickle = 150ms;
    server.on("GET", "/slow", slow);
    // A set body means the request must succeed with it; nullopt means it must fail with the given
    // error. The slow reply takes 2.1 s in total, longer than the 1.5 s limit, but its gaps are
    // 150 ms, so it passes only if the limit restarts whenever data arrives.
    const struct {
        const char* path;
        std::optional<std::string> body;
        std::string error;
    } cases[] = {
        {"/silent", std::nullopt, "the server sent nothing for 1500 ms"},
        {"/slow", "slow but alive", ""},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = server.base_url() + c.path;
        // Ten times the slow reply's gaps, so a loaded machine never stretches one past it.
        request.idle_limit = 1500ms;
        // The request is copied into the task, so the task does not depend on this round's local
        // variable.
        auto sent = std::async(std::launch::async, [request] { return send(request); });
        // Generous: only an idle limit that never fires keeps the answer away this long.
        if (sent.wait_for(60s) != std::future_status::ready) {
            // FAIL returns from the test, and a future from std::async waits for its task when
            // destroyed. Opening the gate first lets that task finish instead of hanging the test.
            silent.gate->release();
            FAIL() << c.path << ": no answer while the server stayed silent";
        }
        auto response = sent.get();
        if (c.body) {
            ASSERT_TRUE(response.has_value()) << c.path << ": " << response.error();
            // A body that could not be read becomes an empty string and fails the comparison,
            // where value() would fail without naming the case.
            EXPECT_EQ(response->read_body().value_or(""), *c.body) << c.path;
        } else {
            ASSERT_FALSE(response.has_value()) << c.path;
            EXPECT_EQ(response.error().message(), c.error) << c.path;
            // It ended while the server still held the request, not after it let go.
            EXPECT_TRUE(silent.gate->reached()) << c.path;
        }
    }
    silent.gate->release();
}

TEST(HttpClient, CancelAllEndsTheRequestInFlightAndEveryLaterOne) {
    FakeHttpServer server;
    auto reply = FakeReply::json("late");
    reply.gate = std::make_shared<testing::ReplyGate>();
    server.on("GET", "/held", reply);
    server.on("GET", "/quick", FakeReply::json("{}"));
    // Cancellation stays in force for the process until it is lifted, so this must happen even
    // when an ASSERT leaves the test early, or later tests could send nothing.
    struct Restore {
        ~Restore() { testing_hook::allow_requests_again(); }
    } restore;
    Request held;
    held.url = server.base_url() + "/held";
    auto pending = std::async(std::launch::async, [&] { return send(held); });
    // Without this wait the cancellation could come before the request left, and the test would
    // not cover one in flight.
    reply.gate->wait_reached();
    cancel_all();
    auto response = pending.get();  // the gate is still shut
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message(), "request cancelled: the app is closing");
    EXPECT_EQ(response.error().kind(), ErrorKind::cancelled);

    Request quick;
    quick.url = server.base_url() + "/quick";
    auto later = send(quick);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message(), "request cancelled: the app is closing");
    EXPECT_EQ(later.error().kind(), ErrorKind::cancelled);
    EXPECT_EQ(server.request_count(), 1u) << "the later request never left";
    reply.gate->release();

    testing_hook::allow_requests_again();
    // The same request that was refused above now succeeds, so cancelling left nothing behind that
    // outlasts the reset.
    EXPECT_TRUE(send(quick).has_value());
}

TEST(HttpClient, AProxyRefusingTheTunnelIsAFailureToReachTheProvider) {
    testing::RefusingProxy proxy;
    // Declared after the proxy, so it is destroyed first and the setting is gone before the proxy
    // it points to.
    testing::ScopedHttpsProxy scoped(proxy);
    const Request requests[] = {
        json_post("https://provider.invalid/v1/chat/completions", "{}"),
        [] {
            Request get;
            get.url = "https://provider.invalid/v1/models";
            return get;
        }(),
    };
    for (const auto& request : requests) {
        auto response = send(request);
        ASSERT_FALSE(response.has_value())
            << request.url << ": taken for the provider's " << response->status;
        // The 403 answers the CONNECT, not the request inside the tunnel. Handing it out as a
        // response would make it look like the provider's own refusal, so it has to be an error.
        EXPECT_EQ(response.error().message(), "the proxy refused the tunnel (403 Forbidden)");
    }
    const std::vector<std::string> lines = proxy.request_lines();
    ASSERT_EQ(lines.size(), 2u);
    // For https the proxy is told just the host and port; the two request paths do not show up in
    // what it receives.
    for (const auto& line : lines) EXPECT_EQ(line, "CONNECT provider.invalid:443 HTTP/1.1");
}

// A refusal's headers are shown as readily as its body: neither keeps the request's key, nor a
// credential the body carried.
TEST(HttpClient, ARefusalKeepsNoCredentialInItsHeaders) {
    FakeHttpServer server;
    auto refusal = FakeReply::json("no", 401);
    refusal.headers = {{"WWW-Authenticate", "Bearer error=\"invalid_token\" sk-own-key-123456"},
                       {"X-Echo", "grant rt-refresh-abcdef"},
                       {"X-Request-Id", "req-42"}};
    server.on("POST", "/oauth/token", refusal);
    auto request = json_post(server.base_url() + "/oauth/token", R"({"refresh_token":"rt-refresh-abcdef"})",
                             {{"authorization", "Bearer sk-own-key-123456"}});
    // The key can be found in the request's authorization header, but a credential inside the body
    // has to be named here for the client to know what to remove from the reply.
    request.body_secrets = {"rt-refresh-abcdef"};
    auto response = send(request);
    ASSERT_TRUE(response.has_value()) << response.error();
    // Only the secret is replaced: the text around it stays, and so does a header that holds none.
    EXPECT_EQ(response->header("x-echo"), "grant [redacted]");
    EXPECT_EQ(response->header("x-request-id"), "req-42");
    const auto challenge = response->header("www-authenticate").value_or("");
    EXPECT_EQ(challenge.find("sk-own-key-123456"), std::string::npos) << challenge;
}

// A local model's request carries its key: a proxy named in the environment must never see it.
// Other hosts still go through the proxy, unless the user's own no_proxy names them.
TEST(HttpClient, LoopbackRequestsNeverGoThroughAProxy) {
    testing::RefusingProxy proxy;
    FakeHttpServer server;
    server.on("POST", "/v1/chat/completions", FakeReply::json(R"({"ok":true})"));
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        const char* proxy_variable;
        std::string url;
        const char* no_proxy;  // null: unset
        bool via_proxy;
    };
    const Case cases[] = {
        {"127.0.0.1, http_proxy", "http_proxy", "http://127.0.0.1:" + port, nullptr, false},
        {"localhost, ALL_PROXY", "ALL_PROXY", "http://localhost:" + port, nullptr, false},
        {"127.0.0.1 beside the user's own exception", "http_proxy", "http://127.0.0.1:" + port,
         "example.com", false},
        {"127.0.0.1 with an empty no_proxy", "ALL_PROXY", "http://127.0.0.1:" + port, "", false},
        {"a hosted service still goes through it", "http_proxy", "http://provider.invalid",
         nullptr, true},
        {"a hosted service the user exempts does not", "http_proxy", "http://provider.invalid",
         "provider.invalid", false},
    };
    // The proxy's list of request lines grows across the cases, so each case compares its length
    // with the count reached so far.
    std::size_t seen_by_proxy = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv proxy_env(c.proxy_variable, proxy.address().c_str());
        // Null removes the variable, while "" sets it to nothing; the two are separate cases. The
        // upper-case form is removed as well, so the settings of the machine running the test
        // cannot decide the outcome.
        testing::ScopedEnv lower("no_proxy", c.no_proxy);
        testing::ScopedEnv upper("NO_PROXY", nullptr);
        const std::size_t reached = server.requests().size();
        auto request = json_post(c.url + "/v1/chat/completions", "{}",
                                 {{"authorization", "Bearer sk-local-model-key"}});
        request.time_limit = std::chrono::seconds(60);
        auto response = send(request);
        const std::vector<std::string> lines = proxy.request_lines();
        if (c.via_proxy) {
            ASSERT_EQ(lines.size(), seen_by_proxy + 1);
            // Plain http through a proxy puts the full URL in the request line, unlike the CONNECT
            // used for https.
            EXPECT_EQ(lines.back(), "POST " + c.url + "/v1/chat/completions HTTP/1.1");
            seen_by_proxy = lines.size();
            continue;
        }
        EXPECT_EQ(lines.size(), seen_by_proxy) << (lines.empty() ? "" : lines.back());
        // Names under .invalid are reserved and do not resolve. Failing here with no new line at
        // the proxy shows that the client tried the host directly, as no_proxy asked.
        if (c.url.starts_with("http://provider.invalid")) {
            EXPECT_FALSE(response.has_value());
            continue;
        }
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(server.requests().size(), reached + 1);
    }
}

TEST(HttpText, StatusTextAndRedaction) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    // A code without a known phrase keeps its number and gets a fixed placeholder.
    EXPECT_EQ(status_text(499), "499 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pw@host:1/v1/chat?key=s#f", "http://host:1/v1/chat"},
        {"https://host/v1", "https://host/v1"},
        {"http://host/a@b", "http://host/a@b"},
        {"/models?x", "/models"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_address(in), out) << in;
}

}  // namespace
}  // namespace velmora::core::http
