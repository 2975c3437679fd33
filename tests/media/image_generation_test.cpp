/*
 * Exercises image generation from the prompt to the stored message, with local servers standing in
 * for the image service and for a foreign download host. A typical test saves settings, installs a
 * reply, calls generate() and then inspects the requests received, the files written and the
 * database rows. Replies carry either base64 data or an address to download from, and both routes
 * must end in a real PNG within the limits. Failure tests share expect_nothing_stored, so a
 * refused or broken turn must leave neither rows nor files. Key tests follow which credential
 * reaches which server.
 */
#include "media/image_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto.hpp"
#include "db/settings_store.hpp"
#include "llm/chat_fixture.hpp"
#include "media/image_download_testing.hpp"
#include "media/images.hpp"
#include "support/connection_counter.hpp"
#include "support/fake_media_services.hpp"

namespace velmora::media {
namespace {

namespace fs = std::filesystem;

using testing::FakeHttpServer;
using testing::FakeMediaServices;
using testing::FakeReply;

// A signature and a header chunk for a picture of `width` by `height`, then the rest.
std::string png_with(std::uint32_t width, std::uint32_t height, std::string_view rest = "pixels",
                     std::uint32_t length = 13, std::string_view type = "IHDR") {
    // Writes a number as four bytes, highest first, as PNG requires: 4 becomes 00 00 00 04.
    auto word = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The parts before `rest` add up to 33 bytes: signature 8, length 4, type 4, sides 8, five
    // format bytes and a check word of 4. That word is a constant, not a computed checksum, so
    // these bytes pass only where the checksum is not verified. Length and type are parameters so
    // that tests can damage them one at a time.
    return std::string("\x89PNG\r\n\x1a\n") + word(length) + std::string(type) + word(width) +
           word(height) + std::string("\x08\x02\0\0\0", 5) + word(0x12345678) + std::string(rest);
}

// The default picture, 4 x 4 and valid as far as its header goes. One test below hides this name
// with a picture of its own.
const std::string png_bytes = png_with(4, 4);

// Wraps one element in the service's reply format. An initializer with two pairs, such as b64_json
// and url, is still one element with two members, not two pictures.
FakeReply image_reply(const nlohmann::json& first) {
    return FakeReply::json(nlohmann::json{{"created", 1}, {"data", {first}}}.dump());
}

// Adds the fake image service, a second host and shortcuts to the chat fixture. The openings of
// state, secrets and data directory are inherited, so rows and files of one test can be inspected
// through the same objects that the command used.
struct ImageGeneration : testing::ChatFixture {
    FakeMediaServices services;
    FakeHttpServer elsewhere;  // a host that is not OpenAI's

    void SetUp() override {
        ChatFixture::SetUp();
        // The fake servers speak plain http on the loopback, which downloads refuse unless this is
        // allowed. The switch outlives the fixture object, so TearDown has to turn it off again.
        testing_hook::allow_loopback_http_downloads(true);
    }
    void TearDown() override {
        testing_hook::allow_loopback_http_downloads(false);
        ChatFixture::TearDown();
    }

    // The two keys have different defaults: an image key is present and the chat key is empty.
    // Tests that pass both can tell from the header which one was sent.
    model::SettingsPayload enabled(std::string image_key = "ik", std::string chat_key = "") {
        auto s = model::default_settings();
        s.image_generation_enabled = true;
        s.image_model = "dall-e-3";
        s.image_api_key = std::move(image_key);
        s.api_key = std::move(chat_key);
        return s;
    }
    void save(const model::SettingsPayload& s) {
        auto saved = db::save_settings(state, s);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    // The default prompt has blanks on both sides, so it also exercises trimming: the service must
    // receive "a red fox".
    Result<ImageMessageResponse> generate(std::string prompt = "  a red fox  ",
                                          std::string conversation = "conv-1") {
        return generate_chat_image(state, {std::move(conversation), std::move(prompt)});
    }
    // A success becomes the text "no error", so comparing it with an expected message fails
    // readably instead of calling error() on a value.
    std::string error_of(Result<ImageMessageResponse> result) {
        return result ? "no error" : result.error().message();
    }
    std::vector<fs::path> generated_files() {
        std::vector<fs::path> files;
        std::error_code ec;
        // If the folder does not exist, the error code form yields an empty range, so the list is
        // empty before the first picture.
        for (const auto& entry : fs::directory_iterator(data_dir() / "generated-images", ec)) {
            files.push_back(entry.path());
        }
        return files;
    }
    std::string count(const char* table) {
        auto db = conn();
        return testing::query_text(db, std::string("SELECT COUNT(*) FROM ") + table);
    }
    // Looks at the message, its attachment, the record of the generated asset and the folder,
    // because a partly undone turn could leave any one of them behind.
    void expect_nothing_stored(const std::string& name) {
        EXPECT_EQ(count("conversations"), "0") << name;
        EXPECT_EQ(count("message_attachments"), "0") << name;
        EXPECT_EQ(count("generated_assets"), "0") << name;
        EXPECT_TRUE(generated_files().empty()) << name;
    }
};

// The table also fixes the order of the checks: with a blank prompt and no settings, the prompt is
// what gets reported. A null `change` means that the settings are used as enabled() made them, or
// that none are saved.
TEST_F(ImageGeneration, RefusedBeforeAnyRequest) {
    const struct {
        const char* name;
        bool saved;
        std::string prompt;
        std::function<void(model::SettingsPayload&)> change;
        const char* error;
    } cases[] = {
        {"blank prompt without settings", false, " \t ", nullptr,
         "Add a prompt before generating an image."},
        {"no settings", false, "fox", nullptr, "No saved settings found yet. Run setup first."},
        {"disabled", true, "fox", [](auto& s) { s.image_generation_enabled = false; },
         "Enable image generation in Agent Profile first."},
        {"another provider, keyed", true, "fox", [](auto& s) { s.image_provider = "stability"; },
         "Image generation currently supports OpenAI only. Set Image Provider to OpenAI."},
        {"no key at all", true, "fox", [](auto& s) { s.image_api_key = ""; },
         "Add an OpenAI API key in Agent Profile before generating images."},
        {"chat key of another provider", true, "fox",
         [](auto& s) {
             // The chat key is present but was issued by another provider, so it must not be sent
             // to OpenAI. The user sees the same text as with no key at all.
             s.image_api_key = "";
             s.provider = "anthropic";
             s.api_key = "ak-1";
         },
         "Add an OpenAI API key in Agent Profile before generating images."},
    };
    for (const auto& c : cases) {
        // Secrets and the profile row are both removed before each case. Otherwise a key or
        // settings saved by an earlier case could hide the refusal that is expected here.
        secrets.clear();
        {
            auto db = conn();
            testing::exec_ok(db, "DELETE FROM profile");
        }
        if (c.saved) {
            auto s = enabled();
            if (c.change) c.change(s);
            save(s);
        }
        EXPECT_EQ(error_of(generate(c.prompt)), c.error) << c.name;
        expect_nothing_stored(c.name);
    }
    // Covers all the cases at once: each refusal has to come before the network is used.
    EXPECT_EQ(services.openai.request_count(), 0u);
}

// The chat key may stand in for a missing image key only if it belongs to OpenAI, judged by the
// provider and the address it is used with. An empty address counts as OpenAI's own. Merely
// containing or starting with the host name is not enough, nor is the right host over plain http.
TEST_F(ImageGeneration, OnlyAKeyOpenAIIssuedServesForTheImageService) {
    const auto picture = image_reply({{"b64_json", crypto::base64_encode(png_bytes)}});
    const std::string refused = "Add an OpenAI API key in Agent Profile before generating images.";
    const struct {
        const char* name;
        const char* provider;
        std::string base;
        const char* image_key;
        std::string outcome;  // the Authorization header sent, or the refusal
    } cases[] = {
        {"OpenAI's own address", "openai", "https://api.openai.com/v1", "", "Bearer sk-chat"},
        {"no address", "openai", "", "", "Bearer sk-chat"},
        {"the image key first", "openai", "https://api.openai.com/v1", "ik", "Bearer ik"},
        {"a local server", "openai", "http://127.0.0.1:8080/v1", "", refused},
        {"a local server, image key", "openai", "http://127.0.0.1:8080/v1", "ik", "Bearer ik"},
        {"a look-alike host", "custom", "https://api.openai.com.example.net/v1", "", refused},
        {"the host in the path", "openai", "http://127.0.0.1:9/api.openai.com/v1", "", refused},
        {"plain http", "openai", "http://api.openai.com/v1", "", refused},
        {"another service", "openrouter", "https://openrouter.ai/api/v1", "", refused},
        {"a local model", "ollama", "http://127.0.0.1:11434/v1", "", refused},
    };
    services.openai.on("POST", FakeMediaServices::images_path, picture);
    for (const auto& c : cases) {
        // Clears the keys of the previous case, so an empty image key in this one cannot be filled
        // from what was stored before.
        secrets.clear();
        auto s = enabled(c.image_key, "sk-chat");
        s.provider = c.provider;
        s.base_url = c.base;
        save(s);
        // The server's request list grows over the whole table, so each case compares against the
        // count at its start.
        const std::size_t before = services.openai.request_count();
        auto result = generate();
        if (c.outcome == refused) {
            EXPECT_EQ(error_of(std::move(result)), refused) << c.name;
            EXPECT_EQ(services.openai.request_count(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        // Must hold before back() is used below; otherwise the header of an earlier case could be
        // examined in place of this one.
        ASSERT_EQ(services.openai.request_count(), before + 1) << c.name;
        EXPECT_EQ(services.openai.requests().back().header("authorization"), c.outcome) << c.name;
    }
}

TEST(ImageRequestBody, SizeAndQualityByModel) {
    const struct {
        const char* model;
        const char* ratio;
        const char* quality;
        const char* body;
    } cases[] = {
        {"dall-e-3", "9:16", "high",
         R"({"model":"dall-e-3","prompt":"p","quality":"high","response_format":"b64_json","size":"1024x1536"})"},
        {"dall-e-3", "16:9", "High",
         R"({"model":"dall-e-3","prompt":"p","quality":"standard","response_format":"b64_json","size":"1536x1024"})"},
        {"dall-e-2", "3:4", "balanced",
         R"({"model":"dall-e-2","prompt":"p","quality":"standard","response_format":"b64_json","size":"1024x1536"})"},
        {"dall-e-3", " 3:4", "balanced",
         R"({"model":"dall-e-3","prompt":"p","quality":"standard","response_format":"b64_json","size":"1024x1024"})"},
        {"gpt-image-1", "4:3", "high",
         R"({"model":"gpt-image-1","prompt":"p","quality":"high","size":"1536x1024"})"},
        {"gpt-image-1", "1:1", "balanced",
         R"({"model":"gpt-image-1","prompt":"p","quality":"medium","size":"1024x1024"})"},
        {"gpt-image-1-mini", "1:1", "low",
         R"({"model":"gpt-image-1-mini","prompt":"p","quality":"medium","size":"1024x1024"})"},
    };
    for (const auto& c : cases) {
        auto s = model::default_settings();
        s.image_model = c.model;
        s.image_default_aspect_ratio = c.ratio;
        s.image_default_quality = c.quality;
        // The bodies are compared as text, which works because nlohmann::json keeps object members
        // sorted by name.
        EXPECT_EQ(image_request_body(s, "p"), c.body) << c.model << " " << c.ratio;
    }
}

TEST_F(ImageGeneration, Base64ReplyBecomesOneMessageWithItsPicture) {
    // Key and provider are given with stray blanks, and the provider in mixed case. Both must be
    // normalised before use, so the header sent is "Bearer sk-chat".
    auto s = enabled("", "  sk-chat ");
    s.image_provider = "  OpenAI ";
    save(s);
    // Wider than tall: the stored size is the picture's own.
    const std::string png_bytes = png_with(6, 4);
    // One element offers both forms of the picture. The base64 data must win, and the address must
    // not be fetched, which the request count of the other server confirms.
    services.openai.on("POST", FakeMediaServices::images_path,
                       image_reply({{"b64_json", crypto::base64_encode(png_bytes)},
                                    {"url", elsewhere.base_url() + "/ignored.png"}}));
    // Created after the settings were saved, so it counts the connections opened by the command
    // and none from the setup.
    testing::ConnectionCounter counter;
    auto result = generate("  a red fox  ", "new-conversation");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(counter.opened(), 1) << "one connection for the settings and the message";

    auto sent = services.openai.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-chat");
    EXPECT_EQ(
        sent[0].body,
        R"({"model":"dall-e-3","prompt":"a red fox","quality":"standard","response_format":"b64_json","size":"1024x1024"})");
    EXPECT_EQ(elsewhere.request_count(), 0u);

    const auto& message = result->message;
    EXPECT_EQ(message.role, "assistant");
    EXPECT_EQ(message.content, "Here's what I'm imagining.");
    EXPECT_EQ(message.conversation_id, "new-conversation");
    ASSERT_EQ(message.attachments.size(), 1u);
    const auto& a = message.attachments[0];
    const auto files = generated_files();
    // Has to stop the test on failure, since files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(a.local_path, files[0].string());
    EXPECT_EQ(a.file_name, files[0].filename().string());
    EXPECT_TRUE(a.file_name.starts_with("generated-") && a.file_name.ends_with(".png"));
    // The name is "generated-", a UUID of 36 characters and ".png", so 14 + 36 = 50 characters.
    EXPECT_EQ(a.file_name.size(), std::string("generated-.png").size() + 36);
    EXPECT_EQ(a.message_id, message.id);
    EXPECT_EQ(a.conversation_id, "new-conversation");
    EXPECT_EQ(a.attachment_kind, "image");
    EXPECT_EQ(a.source, "generated");
    EXPECT_EQ(a.status, "attached");
    EXPECT_EQ(a.mime_type, "image/png");
    EXPECT_EQ(a.sha256, crypto::sha256_hex(png_bytes));
    EXPECT_EQ(a.file_size_bytes, static_cast<int64_t>(png_bytes.size()));
    // The request asked for 1024x1024, but the stored size comes from the picture's own header.
    // With sides 6 and 4, swapping width and height would be noticed as well.
    EXPECT_EQ(std::pair(a.width, a.height),
              std::pair(std::optional<int64_t>{6}, std::optional<int64_t>{4}));
    EXPECT_EQ(a.prompt, "a red fox");
    EXPECT_EQ(a.provider, "openai");
    EXPECT_EQ(a.model, "dall-e-3");
    // The picture came inside the reply, so there is no address to remember. The download test
    // below covers the other case.
    EXPECT_EQ(a.remote_url, std::nullopt);
    EXPECT_EQ(a.provider_file_id, std::nullopt);

    auto db = conn();
    EXPECT_EQ(testing::query_text(db,
                                  "SELECT COUNT(*) FROM conversation_sessions WHERE id = "
                                  "'new-conversation'"),
              "1");
    EXPECT_EQ(count("conversations"), "1");
    EXPECT_EQ(count("message_attachments"), "1");
    // A conversation whose first act is the picture is named for what was asked.
    EXPECT_EQ(testing::query_text(db,
                                  "SELECT title FROM conversation_sessions WHERE id = "
                                  "'new-conversation'"),
              "a red fox");
    // The settings' own words are kept, not what was sent.
    EXPECT_EQ(testing::query_text(db,
                                  "SELECT aspect_ratio || '|' || quality || '|' || "
                                  "attachment_id FROM generated_assets"),
              "1:1|balanced|" + a.id);
}

// An address in a reply may point anywhere, so the key goes along only if the origin, meaning
// scheme, host and port together, is the one configured for OpenAI.
TEST_F(ImageGeneration, UrlReplyIsDownloadedWithTheKeyOnlyForOpenAIsOrigin) {
    save(enabled("ik"));
    services.openai.on("GET", "/files/pic.png", FakeReply::json(png_bytes));
    elsewhere.on("GET", "/pic.png", FakeReply::json(png_bytes));
    // Same host name as the configured origin, another port: still another origin.
    const std::string other_port = "http://127.0.0.1:" + std::to_string(elsewhere.port());
    // The first address has a query, which must reach remote_url unchanged. The other two name the
    // same server in different ways, by number and by localhost, and both must be fetched without
    // a key.
    const struct {
        std::string url;
        FakeHttpServer* server;
        bool keyed;
    } cases[] = {
        {services.openai.base_url() + "/files/pic.png?sig=1", &services.openai, true},
        {other_port + "/pic.png", &elsewhere, false},
        {"http://localhost:" + std::to_string(elsewhere.port()) + "/pic.png", &elsewhere, false},
    };
    for (const auto& c : cases) {
        services.openai.on("POST", FakeMediaServices::images_path, image_reply({{"url", c.url}}));
        auto result = generate();
        ASSERT_TRUE(result.has_value()) << c.url << ": " << result.error();
        const auto& a = result->message.attachments.at(0);
        EXPECT_EQ(a.remote_url, c.url);
        EXPECT_EQ(a.sha256, crypto::sha256_hex(png_bytes));
        // For the keyed case the same server receives the POST and then the download, so the last
        // request is the one to examine. The method check makes sure of that.
        auto got = c.server->requests().back();
        EXPECT_EQ(got.method, "GET") << c.url;
        if (c.keyed) {
            EXPECT_EQ(got.header("authorization"), "Bearer ik") << c.url;
        } else {
            // The header has to be missing altogether; sending it empty would fail as well.
            EXPECT_FALSE(got.has_header("authorization")) << c.url;
        }
    }
}

TEST_F(ImageGeneration, DownloadsThatAreNotAPictureAreRefused) {
    save(enabled("ik"));
    FakeReply html = FakeReply::json("<html>Forbidden</html>", 403);
    html.content_type = "text/html";
    elsewhere.on("GET", "/forbidden.png", html);
    elsewhere.on("GET", "/page.png", FakeReply::json("<html>not a png</html>"));
    elsewhere.on("GET", "/signed-page.png",
                 FakeReply::json("\x89PNG\r\n\x1a\n<html>not a png</html>"));
    // Starts with a valid header, so it is the size that must cause the refusal. The body exceeds
    // the limit by the length of png_bytes.
    elsewhere.on("GET", "/huge.png",
                 FakeReply::json(png_bytes + std::string(image_download_limit, '\0')));
    // A few dozen bytes that declare 16384 x 16384 pixels. The download is small, so the refusal
    // has to come from the declared size.
    elsewhere.on("GET", "/bomb.png", FakeReply::json(png_with(16384, 16384)));
    elsewhere.on("GET", "/moved.png", [] {
        FakeReply moved = FakeReply::json("", 302);
        moved.headers = {{"Location", "/page.png"}};
        return moved;
    }());
    const std::string base = elsewhere.base_url();
    // Covers bad replies as well as addresses that are refused for their form: plain http to a
    // distant host, a scheme other than http, and a user name in front of the host. All give the
    // same message, so the user is not told the cause.
    const std::string urls[] = {
        base + "/forbidden.png",
        base + "/page.png",
        base + "/signed-page.png",
        base + "/huge.png",
        base + "/bomb.png",
        base + "/moved.png",
        "http://192.0.2.1/plain-http.png",  // plain http off the loopback: no request at all
        "ftp://127.0.0.1/x.png",
        "https://user@127.0.0.1/x.png",
    };
    for (const auto& url : urls) {
        services.openai.on("POST", FakeMediaServices::images_path, image_reply({{"url", url}}));
        EXPECT_EQ(error_of(generate()), "failed to download generated image") << url;
        expect_nothing_stored(url);
    }
    // With the exception for the loopback withdrawn, the same kind of address must be refused
    // before connecting. The unchanged request count shows this, since the error text is the same
    // as for a failed fetch.
    testing_hook::allow_loopback_http_downloads(false);
    services.openai.on("POST", FakeMediaServices::images_path,
                       image_reply({{"url", base + "/pic.png"}}));
    const auto before = elsewhere.request_count();
    EXPECT_EQ(error_of(generate()), "failed to download generated image");
    EXPECT_EQ(elsewhere.request_count(), before);
}

// Tests the check by itself, on complete and damaged headers. The signature is not enough: the
// first chunk must be IHDR with length 13, and both sides must be positive and within the limits.
TEST(PngCheck, TheHeaderChunkIsReadAsWellAsTheSignature) {
    const std::string whole = png_with(1024, 1536);
    const struct {
        const char* name;
        std::string bytes;
        bool png;
    } cases[] = {
        {"a picture", whole, true},
        {"a header and nothing after it", png_with(1, 1, ""), true},
        {"the largest side", png_with(png_side_limit, 1), true},
        {"the signature then a page", "\x89PNG\r\n\x1a\n<html>Forbidden</html>", false},
        {"the signature alone", "\x89PNG\r\n\x1a\n", false},
        {"a header cut short", whole.substr(0, 32), false},
        {"a header of another length", png_with(4, 4, "pixels", 12), false},
        {"another first chunk", png_with(4, 4, "pixels", 13, "IDAT"), false},
        {"a type in lower case", png_with(4, 4, "pixels", 13, "ihdr"), false},
        {"no width", png_with(0, 4), false},
        {"no height", png_with(4, 0), false},
        {"too wide", png_with(png_side_limit + 1, 4), false},
        {"every side allowed, too many pixels", png_with(png_side_limit, png_side_limit), false},
        {"the most pixels", png_with(8000, 8000), true},
        {"a pixel row more", png_with(8000, 8001), false},
        {"too high, past the sign bit", png_with(4, 0x80000000u), false},
        {"a page", "<html>not a png</html>", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_png_image(c.bytes), c.png) << c.name;
}

// Each fault must give its own text and store nothing. A reply of the wrong shape is a parse
// failure, one without a picture is reported as such, and data that does not decode to an
// acceptable PNG is a decoding failure.
TEST_F(ImageGeneration, ReplyFaults) {
    save(enabled("ik"));
    // The error text may quote 320 characters of the body, here 300 times 'e' followed by 20 times
    // 'f'. The change of letter falls before the cut, so a quote that is too short or taken from
    // elsewhere would differ.
    const std::string long_body = std::string(300, 'e') + std::string(700, 'f');
    const struct {
        const char* name;
        FakeReply reply;
        std::string error;
    } cases[] = {
        {"refused", FakeReply::json(long_body, 400),
         "OpenAI image generation failed: " + long_body.substr(0, 320)},
        {"empty data", FakeReply::json(R"({"data":[]})"),
         "OpenAI image API returned no image data"},
        {"empty element", FakeReply::json(R"({"data":[{}]})"),
         "OpenAI image API returned no usable image output"},
        {"null members", FakeReply::json(R"({"data":[{"b64_json":null,"url":null}]})"),
         "OpenAI image API returned no usable image output"},
        {"not json", FakeReply::json("<html>"), "failed to parse OpenAI image response"},
        {"no data", FakeReply::json(R"({"created":1})"), "failed to parse OpenAI image response"},
        {"url of another type", FakeReply::json(R"({"data":[{"url":5}]})"),
         "failed to parse OpenAI image response"},
        // The reply is read with the nesting bound and as exactly one value.
        {"nested too deep",
         FakeReply::json(R"({"data":[{"b64_json":null,"meta":)" + std::string(300, '[') +
                         std::string(300, ']') + "}]}"),
         "failed to parse OpenAI image response"},
        {"text after a NUL byte", FakeReply::json(std::string(R"({"data":[]})") + '\0' + "x"),
         "failed to parse OpenAI image response"},
        {"empty base64", image_reply({{"b64_json", ""}}), "Generated image was empty."},
        {"broken base64", image_reply({{"b64_json", "iVBO\nRw=="}}),
         "failed to decode generated image bytes"},
        {"base64 of a page", image_reply({{"b64_json", crypto::base64_encode("<html>hi</html>")}}),
         "failed to decode generated image bytes"},
        {"base64 of a signature before a page",
         image_reply({{"b64_json", crypto::base64_encode("\x89PNG\r\n\x1a\n<html>hi</html>")}}),
         "failed to decode generated image bytes"},
        {"base64 of a picture of 16384 x 16384 pixels",
         image_reply({{"b64_json", crypto::base64_encode(png_with(16384, 16384))}}),
         "failed to decode generated image bytes"},
    };
    for (const auto& c : cases) {
        // Installing a reply for the same method and path again replaces the previous one, so one
        // server and one set of settings serve the whole table.
        services.openai.on("POST", FakeMediaServices::images_path, c.reply);
        EXPECT_EQ(error_of(generate()), c.error) << c.name;
        expect_nothing_stored(c.name);
    }
    // Points the service at a port that refuses connections, to tell an unreachable service from
    // one that answers with an error. It comes after the table because it stays in force until the
    // test ends.
    host::hosted::ScopedBase down(host::hosted::Service::openai_api,
                                  "http://127.0.0.1:" + std::to_string(testing::refused_port()));
    EXPECT_EQ(error_of(generate()), "failed to reach OpenAI image API");
}

// Makes the second or the third kind of row fail after the picture has been written. All earlier
// inserts and the file must then be undone together.
TEST_F(ImageGeneration, FailedInsertLeavesNoMessageAndNoFile) {
    save(enabled("ik"));
    services.openai.on("POST", FakeMediaServices::images_path,
                       image_reply({{"b64_json", crypto::base64_encode(png_bytes)}}));
    for (const char* table : {"message_attachments", "generated_assets"}) {
        {
            auto db = conn();
            // RAISE(ABORT) undoes just the failing statement and leaves earlier ones of the
            // transaction in place. The message row therefore disappears only if the command rolls
            // its transaction back. The block closes this connection before generate() runs.
            testing::exec_ok(db, std::string("CREATE TRIGGER fail_insert BEFORE INSERT ON ") +
                                     table + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        }
        EXPECT_EQ(error_of(generate()), "injected failure") << table;
        expect_nothing_stored(table);
        // The conversation is created by the same command, so a failed first picture must not
        // leave an empty conversation in the list.
        EXPECT_EQ(count("conversation_sessions"), "0") << table;
        auto db = conn();
        // The trigger has the same name in both rounds, so creating it for the second table would
        // fail if the first were still there.
        testing::exec_ok(db, "DROP TRIGGER fail_insert");
    }
}

}  // namespace
}  // namespace velmora::media
