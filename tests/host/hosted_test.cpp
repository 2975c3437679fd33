/*
 * Checks how the addresses of the hosted services can be replaced for tests, and by which ones. An
 * override is made directly, for the life of a scope, or from a comma-separated list of
 * service=address entries, and base() then reports the address in force. Overrides are shared
 * state behind free functions, so each test undoes what it sets. PrintTo stays outside the unnamed
 * namespace because GoogleTest finds it by argument-dependent lookup in the namespace of
 * RefusedBase.
 */
#include "host/hosted.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/hosted_testing.hpp"

namespace velmora::host::hosted {
// Names the entry and its reason in a failed comparison.
void PrintTo(const RefusedBase& refused, std::ostream* out) {
    *out << "'" << refused.entry << "' (" << refused.reason << ")";
}

namespace {

TEST(HostedBase, OverrideIsLoopbackOnlyAndRestores) {
    using hosted::Service;
    // Compared with the literal address, so that a change to the constant is noticed here.
    EXPECT_EQ(hosted::base(Service::openai_api), "https://api.openai.com/v1");
    // Several of these begin like a loopback address, so a prefix check would not do: text before
    // "@" is user information and the host comes after it, "127.0.0.1.evil.example" is a longer
    // host name, and a port must be a number, neither empty nor ".evil.example".
    for (const char* refused : {"https://evil.example/v1", "http://127.0.0.1:1@evil.example/v1",
                                "http://localhost:.evil.example", "http://127.0.0.1:/v1",
                                "http://127.0.0.1.evil.example:80/"}) {
        EXPECT_FALSE(hosted::set_base_for_tests(Service::openai_api, refused)) << refused;
    }
    // A refused address leaves the current one as it was.
    EXPECT_EQ(hosted::base(Service::openai_api), hosted::OPENAI_API_BASE);
    {
        // The override lasts until the closing brace; the check after it sees the built-in address
        // again.
        hosted::ScopedBase scoped(Service::chatgpt_backend, "http://127.0.0.1:9/backend-api");
        EXPECT_EQ(hosted::base(Service::chatgpt_backend), "http://127.0.0.1:9/backend-api");
    }
    EXPECT_EQ(hosted::base(Service::chatgpt_backend), hosted::CHATGPT_BACKEND_BASE);
    {
        // Each service keeps its own address.
        hosted::ScopedBase scoped(Service::elevenlabs_api, "http://127.0.0.1:9");
        EXPECT_EQ(hosted::base(Service::elevenlabs_api), "http://127.0.0.1:9");
        EXPECT_EQ(hosted::base(Service::openai_api), hosted::OPENAI_API_BASE);
    }
    EXPECT_EQ(hosted::base(Service::elevenlabs_api), hosted::ELEVENLABS_API_BASE);
}

TEST(HostedBase, TestBasesVariableTakesLoopbackEntriesAndNamesTheRest) {
    using hosted::Service;
    // The list mixes accepted entries with each kind of refusal. Spaces around an entry are
    // dropped and the empty entries between commas are passed over without a report.
    const auto refused = hosted::apply_test_bases(
        " openai_api=http://127.0.0.1:7/v1 ,,account_service=https://evil.example,"
        "no_such_service=http://127.0.0.1:8,identity_provider,elevenlabs_api=,"
        "chatgpt_backend=http://localhost:9/backend-api,"
        "release_feed=http://127.0.0.1:5/releases/{{target}}/{{arch}}/{{current_version}},"
        "release_feed=https://evil.example/releases");
    const std::string loopback_only = "only loopback http addresses count";
    // Refusals come back in list order. An unknown name is reported as such even though its
    // address is a loopback one, and a missing "=" is told apart from a missing address.
    EXPECT_EQ(refused, (std::vector<hosted::RefusedBase>{
                           {"account_service=https://evil.example", loopback_only},
                           {"no_such_service=http://127.0.0.1:8",
                            "unknown service; known: openai_api, chatgpt_backend, elevenlabs_api, "
                            "identity_provider, account_service, release_feed"},
                           {"identity_provider", "not service=address"},
                           {"elevenlabs_api=", "no address"},
                           {"release_feed=https://evil.example/releases", loopback_only}}));
    EXPECT_EQ(hosted::base(Service::openai_api), "http://127.0.0.1:7/v1");
    EXPECT_EQ(hosted::base(Service::chatgpt_backend), "http://localhost:9/backend-api");
    EXPECT_EQ(hosted::base(Service::account_service), hosted::ACCOUNT_SERVICE_BASE);
    EXPECT_EQ(hosted::base(Service::identity_provider), hosted::IDENTITY_PROVIDER_BASE);
    // The first release_feed entry stands although a later one for the same service was refused,
    // and its placeholders are kept unexpanded.
    EXPECT_EQ(hosted::base(Service::release_feed),
              "http://127.0.0.1:5/releases/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_TRUE(hosted::is_test_base(Service::release_feed));
    EXPECT_FALSE(hosted::is_test_base(Service::account_service));
    // Clears the three accepted overrides, which would otherwise carry over into later tests of
    // the same process.
    hosted::set_base_for_tests(Service::openai_api, "");
    hosted::set_base_for_tests(Service::chatgpt_backend, "");
    hosted::set_base_for_tests(Service::release_feed, "");
    EXPECT_FALSE(hosted::is_test_base(Service::release_feed));
    EXPECT_EQ(hosted::base(Service::release_feed), hosted::RELEASE_FEED_ENDPOINT);
}

}  // namespace
}  // namespace velmora::host::hosted
