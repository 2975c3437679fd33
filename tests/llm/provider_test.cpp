/*
 * Checks how a provider's settings turn into a validation result, a base address and a credential,
 * and how a sign-in token changes that outcome for `openai`. Cases build their settings with
 * `fields`, install a `TokenSource` where a token read can matter, and compare the returned value
 * or error message. The loader that `TokenSource` installs is state shared with the code under
 * test, so it has to be in place before a resolving function is called. The destructor clears the
 * loader whichever source set it, so two sources must not overlap in time.
 */
#include "llm/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "host/hosted.hpp"

namespace velmora::llm {
namespace {

// Installs a sign-in token source for one test and counts its reads.
struct TokenSource {
    // The loader captures `this`, so the object has to stay at its address while installed. The
    // atomic member already rules out copying and moving it.
    explicit TokenSource(Result<std::string> token) : m_token(std::move(token)) {
        set_oauth_token_loader([this]() -> Result<std::string> {
            ++reads;
            return m_token;
        });
    }
    // Unhooks the loader before the members are destroyed; otherwise a later read would go through
    // a dangling `this`.
    ~TokenSource() { set_oauth_token_loader(nullptr); }
    // A test may set this back to zero to count the reads of a single call.
    std::atomic<int> reads = 0;

  private:
    // Each read returns a copy, so repeated reads see the same token or the same failure.
    Result<std::string> m_token;
};

// The arguments follow the member order of the aggregate. They are strings throughout, so swapping
// two of them still compiles.
ProviderFields fields(std::string provider, std::string model, std::string base, std::string key) {
    return {std::move(provider), std::move(model), std::move(base), std::move(key)};
}

// The rows fix the order of the checks: model, then the token read for `openai`, then base
// address, then key. A blank model combined with a failing token reports the model, which shows
// that the model comes first.
TEST(ProviderConfig, ValidationOrderAndMessages) {
    struct Case {
        const char* name;
        Result<std::string> token;
        ProviderFields settings;
        std::string expected;  // "" for valid
    };
    const Case cases[] = {
        {"blank model first", fail("x"), fields("openai", "  ", "", ""), "Model is missing."},
        {"token failure before base", fail("x"), fields("openai", "gpt", "", ""),
         "failed to load Codex OAuth token"},
        {"signed in, empty base", std::string("tok"), fields("openai", "gpt", "", ""),
         "Base URL is missing."},
        {"signed in, no key", std::string(" tok "), fields("openai", "gpt", "http://h", ""), ""},
        {"openai without sign-in needs a key", std::string("  "),
         fields("openai", "gpt", "http://h", ""), "API key is required for this provider."},
        {"anthropic blank key", std::string("tok"), fields("anthropic", "c", "http://h", "  "),
         "API key is required for this provider."},
        {"openrouter blank key", std::string(""), fields("openrouter", "m", "http://h", ""),
         "API key is required for this provider."},
        {"ollama keyless", fail("never read"), fields("ollama", "m", "http://h", ""), ""},
        {"lmstudio keyless", fail("never read"), fields("lmstudio", "m", "http://h", ""), ""},
        {"custom keyless", fail("never read"), fields("custom", "m", "http://h", ""), ""},
        {"unknown id keyless", fail("never read"), fields("OpenAI", "m", "http://h", ""), ""},
        {"base of blanks", std::string(""), fields("ollama", "m", " \t", ""),
         "Base URL is missing."},
    };
    for (const auto& c : cases) {
        // A new source for each row starts the read count at zero.
        TokenSource source(c.token);
        auto result = validate_provider_config(c.settings);
        // A valid result is mapped to the empty string, so one comparison covers success and
        // failure.
        EXPECT_EQ(result ? std::string() : result.error().message(), c.expected) << c.name;
        // Ids are matched with case: `OpenAI` counts as an unknown provider, needs no key and must
        // not trigger a token read.
        if (c.settings.provider != "openai") {
            EXPECT_EQ(source.reads, 0) << c.name;
        }
    }
}

TEST(ProviderConfig, BaseAddresses) {
    struct Case {
        std::string provider;
        std::string base;
        std::string expected;
    };
    const Case cases[] = {
        {"anthropic", "  https://api.anthropic.com/  ", "https://api.anthropic.com/v1"},
        {"anthropic", "https://api.anthropic.com/v1/", "https://api.anthropic.com/v1"},
        {"anthropic", "https://h/V1", "https://h/V1/v1"},
        {"anthropic", "", "/v1"},
        {"ollama", "http://127.0.0.1:11434/v1///", "http://127.0.0.1:11434/v1"},
        {"openrouter", "https://openrouter.ai/api/v1", "https://openrouter.ai/api/v1"},
        {"openai", " https://api.openai.com/v1/ ", "https://api.openai.com/v1"},
    };
    // The `openai` row expects its own address back, so this source must not count as signed in.
    TokenSource none(std::string(""));
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_provider_base_url(fields(c.provider, "m", c.base, "k")), c.expected)
            << c.provider << " " << c.base;
    }
}

TEST(ProviderConfig, SignInTokenGoesOnlyToTheChatGptBackend) {
    {
        TokenSource source(std::string(" tok "));
        auto settings = fields("openai", "gpt", "http://my-host/v1", "sk-key");
        EXPECT_EQ(resolve_provider_base_url(settings), chatgpt_backend_base());
        // The address lookup above may have read the token too. Resetting here makes the count
        // cover the credentials call alone, which must take address and credential from one read.
        source.reads = 0;
        auto credentials = resolve_provider_credentials(settings);
        ASSERT_TRUE(credentials.has_value());
        EXPECT_EQ(credentials->base_url, chatgpt_backend_base());
        EXPECT_EQ(credentials->credential, "tok");
        EXPECT_EQ(source.reads, 1);
        EXPECT_EQ(chatgpt_backend_base(), host::hosted::CHATGPT_BACKEND_BASE);
    }
    {
        TokenSource source(fail("store locked"));
        auto settings = fields("openai", "gpt", "http://my-host/v1/", " sk-key ");
        // The base address treats a failed read as no sign-in; the credentials fail.
        EXPECT_EQ(resolve_provider_base_url(settings), "http://my-host/v1");
        auto credentials = resolve_provider_credentials(settings);
        ASSERT_FALSE(credentials.has_value());
        EXPECT_EQ(credentials.error().message(), "failed to load Codex OAuth token");
    }
    {
        TokenSource source(std::string(""));
        auto credentials = resolve_provider_credentials(fields("openai", "g", "http://h/", " k "));
        ASSERT_TRUE(credentials.has_value());
        EXPECT_EQ(credentials->base_url, "http://h");
        EXPECT_EQ(credentials->credential, "k");
        // A blank key where none is required gives no credential at all, not a credential of
        // blanks.
        auto keyless = resolve_provider_credentials(fields("lmstudio", "g", "http://h", " "));
        ASSERT_TRUE(keyless.has_value());
        EXPECT_FALSE(keyless->credential.has_value());
    }
}

// Joining leaves exactly one slash at the seam, whatever either side brings, and does not trim
// spaces. The model prefix is removed as often as it repeats, but only at the very start and in
// lower case.
TEST(ProviderConfig, JoinAndPrefix) {
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {"", "/models", "/models"},
        {"http://h/v1/", "//models", "http://h/v1/models"},
        {"http://h/v1", "chat/completions", "http://h/v1/chat/completions"},
        {" http://h ", "m", " http://h /m"},
    };
    for (const auto& [base, path, expected] : joins) EXPECT_EQ(join_base_url(base, path), expected);
    const std::pair<const char*, const char*> models[] = {
        {"openai-codex/gpt-5", "gpt-5"},
        {"openai-codex/openai-codex/gpt-5", "gpt-5"},
        {"openai-codex/", ""},
        {"OpenAI-Codex/gpt-5", "OpenAI-Codex/gpt-5"},
        {" openai-codex/x", " openai-codex/x"},
    };
    for (const auto& [model, expected] : models) {
        EXPECT_EQ(strip_codex_model_prefix(model), expected);
    }
}

}  // namespace
}  // namespace velmora::llm
