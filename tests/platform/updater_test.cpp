#include "platform/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/crypto.hpp"
#include "core/http_testing.hpp"
#include "core/base64_decode.hpp"
#include "platform/minisign.hpp"
#include "platform/updater_version.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_release_service.hpp"
#include "support/temp_dir.hpp"
#include "updater_fixture.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::FakeReleaseService;
using testing::installed_version;
using testing::MinisignTool;
using testing::read_file;
using testing::TempDir;
using testing::UpdaterFlow;
using testing::write_file;

// Flips one bit of the byte at `offset` of the decoded line `line` of a signature file, and
// gives the file back in its Base64 form.
std::string flip_in_line(const std::string& signature_file, int line, std::size_t offset) {
    std::vector<std::string> lines;
    std::stringstream in(signature_file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (line == 2) {
        lines[2][offset] ^= 0x01;
    } else {
        auto bytes = crypto::decode_base64_strict(lines[line]).value();
        bytes[offset] ^= 0x01;
        lines[line] = crypto::base64_encode(bytes);
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return crypto::base64_encode(out);
}

TEST(Minisign, SignaturesOfTheRealToolVerifyAndAnyChangeFails) {
    VELMORA_REQUIRE_MINISIGN(program);
    MinisignTool tool(*program);
    MinisignTool other(*program);
    auto key = parse_minisign_key(tool.public_key());
    ASSERT_TRUE(key) << key.error();
    const std::string data = "the new program\n" + std::string(100000, 'x');

    for (bool legacy : {false, true}) {
        const std::string file = tool.signature_file(data, "timestamp:1 file:velmora", legacy);
        struct Case {
            const char* name;
            std::string signature;
            std::string data;
            const char* error;  // null: verifies
        };
        std::string flipped_data = data;
        flipped_data[7] ^= 0x01;
        const Case cases[] = {
            {"as signed", crypto::base64_encode(file), data, nullptr},
            {"one byte of the file", crypto::base64_encode(file), flipped_data,
             "the update's signature does not verify"},
            {"one byte of the trusted comment", flip_in_line(file, 2, 20), data,
             "the update's signature does not verify"},
            {"one byte of the key id", flip_in_line(file, 1, 4), data,
             "the update was signed with another key than this build trusts"},
            {"another key", other.sign(data, "timestamp:1 file:velmora", legacy), data,
             "the update was signed with another key than this build trusts"},
            {"not a signature file", crypto::base64_encode("untrusted comment: x\n"), data,
             "invalid update signature"},
            {"not Base64", "%%%", data, "invalid update signature"},
        };
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (legacy ? " (Ed)" : " (ED)");
            auto signature = parse_minisign_signature(c.signature);
            Result<void> verified = signature ? verify_minisign(*key, *signature, c.data)
                                              : Result<void>(fail(signature.error()));
            if (!c.error) {
                EXPECT_TRUE(verified) << name << ": " << verified.error();
                EXPECT_EQ(signature->prehashed, !legacy) << name;
            } else {
                ASSERT_FALSE(verified) << name;
                EXPECT_EQ(verified.error().message(), c.error) << name;
            }
            if (signature) {
                // The file form reaches the same verdict.
                TempDir dir;
                write_file(dir / "package", c.data);
                EXPECT_EQ(verify_minisign_file(*key, *signature, dir / "package").has_value(),
                          c.error == nullptr)
                    << name;
            }
        }
    }
}

TEST(Minisign, KeysOutsideTheBase64KeyFileFormAreRefused) {
    VELMORA_REQUIRE_MINISIGN(program);
    MinisignTool tool(*program);
    const std::string file = crypto::decode_base64_strict(tool.public_key()).value();
    // The tool writes the key id without leading zeros, so the comment line's length varies.
    ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
    const std::string key_line = file.substr(file.find('\n') + 1, 56);
    ASSERT_EQ(file.substr(file.find('\n') + 1), key_line + "\n");
    for (const std::string& refused :
         {std::string(), key_line, crypto::base64_encode(key_line),
          crypto::base64_encode("comment\n" + key_line + "\n"),
          crypto::base64_encode("untrusted comment: x\n" + key_line.substr(0, 52) + "\n")}) {
        auto key = parse_minisign_key(refused);
        ASSERT_FALSE(key) << refused;
        EXPECT_EQ(key.error().message(), "invalid update signing key");
    }
}

TEST(SemanticVersion, OrdersAsSemverSays) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // sign of a compared with b
    };
    const Case cases[] = {
        {"1.4.3", "1.4.2", 1},
        {"1.5.0", "1.4.2", 1},
        {"1.0.0", "0.99.99", 1},
        {"1.4.2", "1.4.2", 0},
        {"1.4.2+build.7", "1.4.2", 0},
        {"1.4.1", "1.4.2", -1},
        {"0.1.10", "0.1.9", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
    };
    for (const auto& c : cases) {
        auto a = parse_semantic_version(c.a);
        auto b = parse_semantic_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        const auto order = compare_versions(*a, *b);
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
    }
    for (const char* refused :
         {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.a.3",
          " 1.2.3", "1.2.3-al_pha", "99999999999999999999.0.0"}) {
        auto version = parse_semantic_version(refused);
        ASSERT_FALSE(version) << refused;
        EXPECT_EQ(version.error().message(), "invalid version `" + std::string(refused) + "`");
    }
}

TEST(InstallFolder, OnlyAWritableProgramUnderTheUsersOwnFoldersCounts) {
    TempDir home;
    TempDir data;
    TempDir elsewhere;
    const InstallRoots roots{home.path(), data.path()};
    struct Case {
        const char* name;
        fs::path program;
        bool counts;
    };
    const Case cases[] = {
        {"under ~/.local", home / ".local/lib/velmora/velmora", true},
        {"in ~/.local/bin", home / ".local/bin/velmora", true},
        {"under $XDG_DATA_HOME", data / "velmora/velmora", true},
        {"a build tree in the home folder", home / "src/velmora/build/velmora", false},
        {"outside the user's folders", elsewhere / "usr/bin/velmora", false},
        {"a ~/.local look-alike", home / ".local-not/velmora", false},
        {"out through ..", home / ".local/../src/velmora", false},
    };
    for (const auto& c : cases) write_file(c.program, "program");
    for (const auto& c : cases) {
        EXPECT_EQ(is_per_user_install(c.program, roots), c.counts) << c.name;
    }
    EXPECT_FALSE(is_per_user_install(home / ".local/bin/missing", roots)) << "no such file";
    EXPECT_FALSE(is_per_user_install(home / ".local/bin/velmora", InstallRoots{}))
        << "no home folder";
    if (::geteuid() != 0) {
        // The superuser writes everywhere, so only others can see the refusal.
        fs::permissions(home / ".local/bin", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(is_per_user_install(home / ".local/bin/velmora", roots)) << "read-only";
        fs::permissions(home / ".local/bin", fs::perms::owner_all);
    }
}

TEST(FeedAddress, FillsThePlaceholders) {
    EXPECT_EQ(
        feed_address("https://p.example/releases/{{target}}/{{arch}}/{{current_version}}", "1.4.2"),
        "https://p.example/releases/linux/x86_64/1.4.2");
}

TEST_F(UpdaterFlow, CheckAnswersTheNewerReleaseAndNullOtherwise) {
    {
        feed.offer_nothing(installed_version);
        auto update = check_for_update(config);
        ASSERT_TRUE(update) << update.error();
        EXPECT_FALSE(*update) << "204";
        EXPECT_EQ(feed.requests().back().path, "/releases/linux/x86_64/" + installed_version);
    }
    for (const std::string& not_newer :
         {installed_version, std::string("0.0.6"), installed_version + "-rc.1"}) {
        offer(new_program, not_newer);
        auto update = check_for_update(config);
        ASSERT_TRUE(update) << update.error();
        EXPECT_FALSE(*update) << not_newer;
    }
    offer(new_program, "0.2.0");
    Updater updater(config);
    auto record = updater.check();
    ASSERT_TRUE(record) << record.error();
    auto raw = ordered_json::parse(feed.release_document("0.2.0", "x"));
    raw["signature"] = (*record)["rawJson"]["signature"];
    const ordered_json expected{{"rid", 1},
                                {"currentVersion", installed_version},
                                {"version", "0.2.0"},
                                {"date", "2026-12-01T08:00:00Z"},
                                {"body", "Fixes and polish"},
                                {"rawJson", raw}};
    EXPECT_EQ(record->dump(), expected.dump());
    EXPECT_EQ((*updater.check())["rid"], 2) << "each check holds a resource of its own";
}

TEST_F(UpdaterFlow, RefusalsAndFaultsOfTheCheck) {
    struct Case {
        const char* name;
        std::function<void(UpdaterConfig&)> change;
        std::string feed_reply;            // empty: the feed is not asked
        std::optional<std::string> error;  // nullopt: answers null
    };
    const std::string insecure(insecure_endpoint_message);
    const auto no_change = [](UpdaterConfig&) {};
    const Case cases[] = {
        {"plain http",
         [](UpdaterConfig& c) {
             c.endpoint = "http://updates.example/releases/{{target}}";
             c.loopback_feed = false;
         },
         "", insecure},
        {"loopback http outside a test", [](UpdaterConfig& c) { c.loopback_feed = false; }, "",
         insecure},
        {"http refused before the install rule",
         [](UpdaterConfig& c) {
             c.loopback_feed = false;
             c.per_user_install = false;
             c.public_key.clear();
         },
         "", insecure},
        {"no feed in this build", [](UpdaterConfig& c) { c.endpoint.clear(); }, "", std::nullopt},
        {"no signing key in this build", [](UpdaterConfig& c) { c.public_key.clear(); }, "",
         std::nullopt},
        {"not a per-user install", [](UpdaterConfig& c) { c.per_user_install = false; }, "",
         std::nullopt},
        {"not JSON", no_change, "<html>", "invalid release document: not a JSON object"},
        {"no version", no_change, R"({"url":"u","signature":"s"})",
         "invalid release document: missing field `version`"},
        {"no signature", no_change, R"({"version":"0.2.0","url":"u"})",
         "invalid release document: missing field `signature`"},
        {"bad version", no_change, R"({"version":"two","url":"u","signature":"s"})",
         "invalid release document: invalid version `two`"},
        {"notes not text", no_change, R"({"version":"0.2.0","url":"u","signature":"s","notes":1})",
         "invalid release document: `notes` must be a string"},
    };
    for (const auto& c : cases) {
        UpdaterConfig changed = config;
        c.change(changed);
        if (!c.feed_reply.empty()) feed.offer(installed_version, c.feed_reply);
        const auto before = feed.requests().size();
        auto update = check_for_update(changed);
        if (c.error) {
            ASSERT_FALSE(update) << c.name;
            EXPECT_EQ(update.error().message(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(update) << c.name << ": " << update.error();
            EXPECT_FALSE(*update) << c.name;
        }
        EXPECT_EQ(feed.requests().size() > before, !c.feed_reply.empty()) << c.name;
    }
    feed.offer_status(installed_version, 500);
    auto update = check_for_update(config);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message(), "update check failed: 500 Internal Server Error");
}

TEST_F(UpdaterFlow, DownloadReportsProgressInOrderAndSwapsTheProgram) {
    offer(new_program);
    feed.serve_package(new_program);
    auto update = check_for_update(config);
    ASSERT_TRUE(update && *update);
    const auto old_mode = fs::status(program).permissions();

    std::vector<ordered_json> messages;
    const auto started = std::chrono::steady_clock::now();
    auto done = download_and_install(config, **update,
                                     [&](const ordered_json& m) { messages.push_back(m); });
    ASSERT_TRUE(done) << done.error();

    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().dump(), R"({"event":"Started","data":{"contentLength":)" +
                                           std::to_string(new_program.size()) + "}}");
    EXPECT_EQ(messages.back().dump(), R"({"event":"Finished"})");
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i]["event"], "Progress") << messages[i].dump();
        ASSERT_EQ(messages[i].size(), 2u);
        received += messages[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, new_program.size());
    // A few a second at most: the page redraws on each one.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LE(messages.size() - 2, 2 + static_cast<std::size_t>(took / platform::progress_interval));

    EXPECT_EQ(read_file(program), new_program);
    EXPECT_EQ(fs::status(program).permissions(), old_mode);
    EXPECT_EQ(install_folder(), std::vector<std::string>{"velmora"});
}

TEST_F(UpdaterFlow, AFailedDownloadOrSignatureLeavesTheOldProgram) {
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* error_start;
    };
    const std::string other_package = new_program + "tampered";
    std::shared_ptr<testing::ReplyGate> silent;
    const Case cases[] = {
        {"missing package", [] {}, "update download failed: 404 Not Found"},
        // Worded by curl, which words it differently from one version to the next.
        {"cut short", [&] { feed.serve_package_cut_short(new_program, 1000); },
         "update download failed: "},
        {"another file than was signed", [&] { feed.serve_package(other_package); },
         "the update's signature does not verify"},
        // Validly signed, but as an older release: the feed cannot pass it off as 0.2.0.
        {"signed for another version",
         [&] {
             feed.offer(installed_version,
                        feed.release_document("0.2.0", tool->sign(new_program, "version:0.1.9")));
             feed.serve_package(new_program);
         },
         "the update's signature is not for version 0.2.0"},
        {"a version named only in part",
         [&] {
             feed.offer(installed_version,
                        feed.release_document("0.2.0", tool->sign(new_program, "version:0.2.0.1")));
             feed.serve_package(new_program);
         },
         "the update's signature is not for version 0.2.0"},
        {"announced over the limit", [&] { feed.serve_package_of_size(std::size_t{3} << 30); },
         "update download refused: 3221225472 bytes announced, over the limit of 2147483648"},
        // A download's bytes are meant to flow: silence ends it (the limit shortened here).
        {"a silent server",
         [&] {
             silent = feed.hold_package(new_program);
             core::http::testing_hook::set_transfer_idle_limit(std::chrono::milliseconds(300));
         },
         "update download failed: the server sent nothing for 300 ms"},
    };
    for (const auto& c : cases) {
        offer(new_program);
        c.script();
        auto update = check_for_update(config);
        ASSERT_TRUE(update && *update) << c.name;
        std::vector<std::string> events;
        auto done = download_and_install(config, **update, [&](const ordered_json& m) {
            events.push_back(m["event"].get<std::string>());
        });
        ASSERT_FALSE(done) << c.name;
        EXPECT_TRUE(done.error().message().starts_with(c.error_start)) << c.name << ": " << done.error();
        EXPECT_EQ(std::ranges::count(events, "Finished"), 0) << c.name;
        EXPECT_EQ(read_file(program), old_program) << c.name;
        EXPECT_EQ(install_folder(), std::vector<std::string>{"velmora"}) << c.name;
    }
    core::http::testing_hook::set_transfer_idle_limit(std::chrono::milliseconds(0));
    if (silent) silent->release();
}

// The release file behind chains of redirects: up to five are followed, a sixth, a loop or a
// hop that would carry a credential is not, and then the old program stays as it was.
TEST_F(UpdaterFlow, TheReleaseFileIsFollowedThroughRedirectsWithinBounds) {
    struct Hop {
        std::string path;
        std::string location;  // "package" stands for the feed's package address
        int status;
    };
    struct Case {
        const char* name;
        std::vector<Hop> hops;  // the first hop's path is the address in the release document
        bool installs;
        const char* error;
    };
    auto chain = [](int length) {
        std::vector<Hop> hops;
        const int statuses[] = {301, 302, 303, 307, 308};
        for (int i = 1; i <= length; ++i) {
            hops.push_back({"/r" + std::to_string(i),
                            i == length ? "package" : "/r" + std::to_string(i + 1),
                            statuses[(i - 1) % 5]});
        }
        return hops;
    };
    const Case cases[] = {
        {"one redirect", {{"/one", "package", 302}}, true, ""},
        {"two redirects, one relative", {{"/a/x", "y", 301}, {"/a/y", "package", 307}}, true, ""},
        {"five redirects", chain(5), true, ""},
        {"a sixth redirect", chain(6), false, "update download failed: 301 Moved Permanently"},
        {"a loop", {{"/x", "/y", 302}, {"/y", "/x", 303}}, false, "update download failed: 303 See Other"},
        {"to itself", {{"/self", "/self", 307}}, false,
         "update download failed: 307 Temporary Redirect"},
        {"a hop with user-info", {{"/u", "http://user:pw@127.0.0.1:1/file", 302}}, false,
         "update download failed: 302 Found"},
        {"to a host that is not loopback", {{"/far", "http://example.com/file", 308}}, false,
         "update download failed: 308 Permanent Redirect"},
        {"without a location", {{"/none", "", 302}}, false, "update download failed: 302 Found"},
    };
    feed.serve_package(new_program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(program, old_program);
        // The chain runs on a second loopback server and ends on the feed's, so hops cross hosts.
        testing::FakeHttpServer relay;
        for (const auto& hop : c.hops) {
            testing::FakeReply reply = testing::FakeReply::json("moved", hop.status);
            reply.content_type = "text/plain";
            if (!hop.location.empty()) {
                reply.headers.push_back(
                    {"Location", hop.location == "package" ? feed.package_url() : hop.location});
            }
            relay.on("GET", hop.path, std::move(reply));
        }
        offer(new_program, "0.2.0", relay.base_url() + c.hops.front().path);
        const auto earlier = feed.requests().size();
        auto update = check_for_update(config);
        ASSERT_TRUE(update && *update);
        auto done = download_and_install(config, **update, [](const ordered_json&) {});
        if (c.installs) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(read_file(program), new_program);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), c.error);
            EXPECT_EQ(read_file(program), old_program);
        }
        EXPECT_EQ(install_folder(), std::vector<std::string>{"velmora"});
        auto sent = relay.requests();
        const auto on_feed = feed.requests();
        sent.insert(sent.end(), on_feed.begin() + static_cast<std::ptrdiff_t>(earlier),
                    on_feed.end());
        for (const auto& request : sent) {
            for (const char* header : {"authorization", "cookie", "proxy-authorization"}) {
                EXPECT_FALSE(request.has_header(header)) << request.path << " sent " << header;
            }
        }
        const auto followed = std::ranges::count_if(
            sent, [](const auto& r) { return r.path == FakeReleaseService::package_path; });
        EXPECT_EQ(followed > 0, c.installs) << "the package was asked for";
    }
}

// The release document's own address meets the rules of a hop before anything is asked of it:
// no plain http off loopback, no loopback outside a test feed, no user-info sent as Basic auth.
TEST_F(UpdaterFlow, TheFirstAddressFollowsTheHopRules) {
    struct Case {
        const char* name;
        std::string url;
        bool loopback_feed;
        bool installs;
    };
    const std::string port = feed.package_url().substr(std::string("http://127.0.0.1:").size());
    const Case cases[] = {
        {"the feed's loopback package under a test feed", feed.package_url(), true, true},
        {"http on another host", "http://example.com/velmora", true, false},
        {"user-info on loopback", "http://user:secret@127.0.0.1:" + port, true, false},
        {"user-info under https", "https://user:secret@releases.example.com/velmora", true, false},
        {"loopback outside a test feed", feed.package_url(), false, false},
        {"another scheme", "ftp://127.0.0.1:" + port, true, false},
        {"not an address", "velmora-0.2.0", true, false},
    };
    feed.serve_package(new_program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(program, old_program);
        offer(new_program, "0.2.0", c.url);
        auto update = check_for_update(config);
        ASSERT_TRUE(update && *update);
        const auto earlier = feed.requests().size();
        auto download_config = config;
        download_config.loopback_feed = c.loopback_feed;
        std::vector<std::string> events;
        auto done = download_and_install(download_config, **update, [&](const ordered_json& m) {
            events.push_back(m["event"].get<std::string>());
        });
        const auto sent = feed.requests().size() - earlier;
        if (c.installs) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(read_file(program), new_program);
            EXPECT_EQ(sent, 1u);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), insecure_download_message);
            EXPECT_EQ(read_file(program), old_program);
            EXPECT_EQ(sent, 0u) << "the refused address was asked";
            EXPECT_EQ(events, std::vector<std::string>{});
        }
    }
}

// A failed install never announces "Finished", on which the page would offer "Restart".
TEST_F(UpdaterFlow, FinishedComesOnlyAfterTheInstallSucceeded) {
    offer(new_program);
    feed.serve_package(new_program);
    auto update = check_for_update(config);
    ASSERT_TRUE(update && *update);
    std::vector<std::string> events;
    auto done = download_and_install(config, **update, [&](const ordered_json& m) {
        events.push_back(m["event"].get<std::string>());
        // The program goes away mid-download, so the install that follows has nothing to replace.
        if (events.back() == "Started") fs::remove(program);
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "failed to install the update: the program file is missing");
    EXPECT_EQ(std::ranges::count(events, "Finished"), 0);
    EXPECT_EQ(std::ranges::count(events, "Started"), 1);
}

TEST(RedirectRule, HttpsToHttpsAndLoopbackToLoopbackUnderATestFeedOnly) {
    struct Case {
        const char* from;
        const char* to;
        bool loopback_feed;
        bool allowed;
    };
    const Case cases[] = {
        {"https://releases.example.com/v1", "https://cdn.example.net/file", false, true},
        {"https://releases.example.com/v1", "/file", false, true},
        {"https://releases.example.com/v1", "http://cdn.example.net/file", false, false},
        {"https://releases.example.com/v1", "HTTP://cdn.example.net/file", true, false},
        {"https://releases.example.com/v1", "https://u:p@cdn.example.net/file", false, false},
        {"https://releases.example.com/v1", "ftp://cdn.example.net/file", false, false},
        {"http://releases.example.com/v1", "https://cdn.example.net/file", false, false},
        {"http://127.0.0.1:8080/a", "http://localhost:9090/b", true, true},
        {"http://127.0.0.1:8080/a", "http://localhost:9090/b", false, false},
        {"http://127.0.0.1:8080/a", "http://10.0.0.1/b", true, false},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1.example.com/b", true, false},
        {"http://10.0.0.1/a", "http://127.0.0.1:8080/b", true, false},
    };
    for (const auto& c : cases) {
        auto from = core::http::resolve_address(c.from, c.from);
        ASSERT_TRUE(from) << c.from;
        auto to = core::http::resolve_address(c.from, c.to);
        const bool allowed = to && redirect_allowed(*from, *to, c.loopback_feed);
        EXPECT_EQ(allowed, c.allowed)
            << c.from << " -> " << c.to << " (loopback feed " << c.loopback_feed << ")";
    }
}

TEST_F(UpdaterFlow, OneDownloadAtATime) {
    offer(new_program);
    auto gate = feed.hold_package(new_program);
    Updater updater(config);
    auto record = updater.check();
    ASSERT_TRUE(record && !record->is_null());
    const auto rid = (*record)["rid"].get<std::uint64_t>();

    Result<void> first = fail("not run");
    std::thread running([&] { first = updater.download_and_install(rid, [](const auto&) {}); });
    gate->wait_reached();
    auto second = updater.download_and_install(rid, [](const auto&) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Update already in progress");
    EXPECT_FALSE(updater.installed());
    gate->release();
    running.join();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(updater.installed());

    EXPECT_TRUE(updater.close(rid));
    EXPECT_FALSE(updater.close(rid));
    auto closed = updater.download_and_install(rid, [](const auto&) {});
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "resource id " + std::to_string(rid) + " is invalid");
}

TEST_F(UpdaterFlow, TheProcessConfigurationFollowsTheFeedInForce) {
    auto process = updater_config("key", VELMORA_VERSION);
    EXPECT_EQ(process.endpoint, feed.endpoint());
    EXPECT_TRUE(process.loopback_feed);
    EXPECT_EQ(process.public_key, "key");
    EXPECT_FALSE(process.per_user_install) << "the test program is no per-user install";
}

TEST_F(UpdaterFlow, TheTestKeyCountsOnlyForALoopbackFeed) {
    ::setenv(std::string(test_public_key_variable).c_str(), "test-key", 1);
    EXPECT_EQ(updater_config("key", VELMORA_VERSION).public_key, "test-key");
    host::hosted::set_base_for_tests(host::hosted::Service::release_feed, "");
    EXPECT_EQ(updater_config("key", VELMORA_VERSION).public_key, "key");
    ::unsetenv(std::string(test_public_key_variable).c_str());
}

}  // namespace
}  // namespace velmora::platform
