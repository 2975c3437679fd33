/*
 * Runs the headless app on batches of request lines and checks its exit code, error output, answer
 * lines and the files it creates. Each test uses its own HeadlessApp, so every start meets a fresh
 * home directory. Covered are ordinary commands, the first start, a start that must fail, and
 * input that is malformed, too long or too deeply nested. Answers are looked up by id or by
 * content, because output lines also carry shell events and need not follow the order of the
 * requests.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/headless.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::HeadlessApp;

TEST(Headless, AnswersCommandsAndStartsWithTheStartupLines) {
    HeadlessApp app;
    // Request 2 differs from request 1 only in its capitals and must be refused, so command names
    // are case-sensitive. Request 3 lacks a key that request 4 supplies.
    auto run = app.run({
        R"({"id":1,"cmd":"get_app_version","args":{}})",
        R"({"id":2,"cmd":"Get_App_Version"})",
        R"({"id":3,"cmd":"notify_reply","args":{"companionName":"Zudiz"}})",
        R"({"id":4,"cmd":"notify_reply","args":{"companionName":"Zudiz","preview":"Hi there"}})",
        R"({"id":5,"cmd":"get_app_data_path","args":{}})",
        R"({"id":6,"cmd":"open_app_data_folder","args":{}})",
    });
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(run.process.err.rfind("[startup] SUPABASE_URL = ", 0), 0u) << run.process.err;
    // If there were no line break, npos + 1 wraps to 0 and the check below would look at the first
    // line again and fail.
    auto second_line = run.process.err.find('\n') + 1;
    EXPECT_EQ(run.process.err.substr(second_line).rfind("[startup] PLATFORM_API_URL = ", 0), 0u)
        << run.process.err;

    EXPECT_EQ(run.answer(1),
              json::parse(R"({"id":1,"ok":true,"result":")" VELMORA_VERSION R"("})"));
    EXPECT_EQ(run.answer(2),
              json::parse(R"({"id":2,"ok":false,"error":"Command Get_App_Version not found"})"));
    EXPECT_EQ(run.answer(3)["error"],
              "invalid args `preview` for command `notify_reply`: command notify_reply missing "
              "required key preview");
    EXPECT_EQ(run.answer(4), json::parse(R"({"id":4,"ok":true,"result":null})"));
    EXPECT_EQ(run.answer(5)["result"], app.data_dir().string());

    // Headless windows never have the focus, so the reply notification is reported.
    bool notified = false, opened = false;
    // Shell events share the output with the answers. A line without a "shell" key yields an empty
    // string here and is passed over.
    for (const auto& line : run.lines) {
        if (line.value("shell", "") == "notify") {
            notified = true;
            EXPECT_EQ(line, json::parse(R"({"shell":"notify","title":"Zudiz","body":"Hi there"})"));
        }
        if (line.value("shell", "") == "open") {
            opened = true;
            EXPECT_EQ(line["target"], app.data_dir().string());
        }
    }
    EXPECT_TRUE(notified);
    EXPECT_TRUE(opened);
}

TEST(Headless, FirstStartCreatesThePrivateDatabase) {
    HeadlessApp app;
    auto run = app.run({});
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    struct stat dir_info {
    }, db_info{};
    ASSERT_EQ(::stat(app.data_dir().c_str(), &dir_info), 0);
    ASSERT_EQ(::stat((app.data_dir() / "velmora.sqlite3").c_str(), &db_info), 0);
    // The mask drops the file type bits and leaves the permissions: the directory is open to its
    // owner alone, and the database can be read and written by its owner alone.
    EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
    EXPECT_EQ(db_info.st_mode & 0777, 0600u);
}

TEST(Headless, BadStartEndsWithTheSetupMessage) {
    HeadlessApp app;
    // A file where the data directory should be.
    std::filesystem::create_directories(app.home() / "data");
    { std::ofstream(app.data_dir()) << "x"; }
    // The request is valid, so an empty output can only come from the failed start.
    auto run = app.run({R"({"id":1,"cmd":"get_app_version"})"});
    EXPECT_NE(run.process.exit_code, 0);
    EXPECT_NE(run.process.err.find("Failed to setup app: error encountered during setup hook: "
                                   "failed to create app data directory"),
              std::string::npos)
        << run.process.err;
    EXPECT_TRUE(run.lines.empty()) << "no command may run";
}

TEST(Headless, UnreadableLinesGetAnErrorAndTheRestStillRuns) {
    HeadlessApp app;
    auto run = app.run({"not json", R"({"id":7,"cmd":"get_app_version"})"});
    ASSERT_EQ(run.process.exit_code, 0);
    // One line per request: the unreadable one is answered with an error instead of being dropped
    // or ending the app.
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0]["ok"], false);
    EXPECT_EQ(run.answer(7)["result"], VELMORA_VERSION);
}

// Read as raw text: the echoed id must keep every character it was sent with.
TEST(Headless, RefusesALineOverTheLimitAndGoesOnWithTheNext) {
    HeadlessApp app;
    // Just over the limit, and no JSON: the line is refused for its length alone.
    const std::string too_long = std::string((64u << 20) + 1, 'x');
    auto run = app.run({too_long, R"({"id":2,"cmd":"get_app_version","args":{}})"});
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    ASSERT_EQ(run.lines.size(), 2u);
    // The id is null because none can be taken from a line that is refused unread.
    EXPECT_EQ(run.lines[0], json::parse(R"({"id":null,"ok":false,
        "error":"invalid request: the line is longer than 64 MiB"})"));
    EXPECT_EQ(run.lines[1], json::parse(R"({"id":2,"ok":true,"result":")" VELMORA_VERSION R"("})"));
}

TEST(Headless, EchoesTheIdAsSentAndRefusesDeepNestingCleanly) {
    // Far beyond the limit of 256 levels, so a reader that recursed once per bracket would risk
    // running out of stack.
    const std::string deep_open(100'000, '[');
    const std::string deep_close(100'000, ']');
    struct Case {
        const char* name;
        std::string line;
        std::string answer;
    };
    // Builds the rest of the answer to a line nested too deeply, where column is the position of
    // the bracket that opens level 257. In the "deep id" case six characters come first and the
    // object is level 1, so the 256th bracket is one too many: 6 + 256 = 262. With "args" and its
    // own object two levels are used up after 44 characters, hence 44 + 255 = 299.
    const auto too_deep = [](int column) {
        return R"("ok":false,"error":"invalid request: JSON nests deeper than 256 levels at line 1 column )" +
               std::to_string(column) + R"("})";
    };
    // Answers are compared as exact text, since parsing them would turn 1.50 into 1.5 and round
    // the long number. Only white space inside an id is dropped, so "[9, 1]" comes back as
    // "[9,1]". Columns count bytes from 1: in the invalid UTF-8 case 46 bytes precede the bad one,
    // which gives column 47.
    const Case cases[] = {
        {"30-digit id", R"({"id":123456789012345678901234567890,"cmd":"get_app_version"})",
         R"({"id":123456789012345678901234567890,"ok":true,"result":")" VELMORA_VERSION R"("})"},
        {"fraction with a trailing zero", R"({"id":1.50,"cmd":"get_app_version"})",
         R"({"id":1.50,"ok":true,"result":")" VELMORA_VERSION R"("})"},
        {"escaped string id, spaces around", R"({ "id" : "a\u00e9" , "cmd":"nope"})",
         R"({"id":"a\u00e9","ok":false,"error":"Command nope not found"})"},
        {"deep id", R"({"id":)" + deep_open + deep_close + R"(,"cmd":"get_app_version"})",
         R"({"id":null,)" + too_deep(262)},
        {"deep args keep a readable id",
         R"({"id":5,"cmd":"get_app_version","args":{"a":)" + deep_open + deep_close + "}}",
         R"({"id":5,)" + too_deep(299)},
        {"deep and unterminated", R"({"id":6,"args":)" + deep_open, R"({"id":6,)" + too_deep(271)},
        // Half of an emoji left by a backspace, and a byte that is no UTF-8: answered all the same.
        {"a lone surrogate", R"({"id":"s1","cmd":"get_app_version","args":{"t":"\udc00"}})",
         R"({"id":"s1","ok":false,"error":"invalid request: lone leading surrogate in hex escape at line 1 column 54"})"},
        {"a lone high surrogate, the id last",
         R"({"cmd":"get_app_version","args":{"t":"\ud83d!"},"id":[9, 1]})",
         R"({"id":[9,1],"ok":false,"error":"invalid request: unexpected end of hex escape at line 1 column 44"})"},
        {"invalid UTF-8", "{\"id\":10,\"cmd\":\"get_app_version\",\"args\":{\"t\":\"\xC3(\"}}",
         R"({"id":10,"ok":false,"error":"invalid request: invalid UTF-8 in a string at line 1 column 47"})"},
        {"cut short after its id", R"({"id":11,"cmd":"get_)",
         R"({"id":11,"ok":false,"error":"invalid request: EOF while parsing a string at line 1 column 20"})"},
        {"white space inside the id, a carriage return too",
         "{\"id\":[ 1,\r2 ],\"cmd\":\"get_app_version\"}",
         R"({"id":[1,2],"ok":true,"result":")" VELMORA_VERSION R"("})"},
        {"a byte order mark first", "\xEF\xBB\xBF{\"id\":8,\"cmd\":\"get_app_version\"}",
         R"({"id":8,"ok":true,"result":")" VELMORA_VERSION R"("})"},
        {"still serving afterwards", R"({"id":7,"cmd":"get_app_version"})",
         R"({"id":7,"ok":true,"result":")" VELMORA_VERSION R"("})"},
    };
    // All lines go to a single process, so one that brought it down would also cost the later
    // cases their answers.
    std::vector<std::string> requests;
    for (const auto& c : cases) requests.push_back(c.line);
    HeadlessApp app;
    auto run = app.run(requests);
    // The text is cut to 2000 characters to keep a failure message readable when the input lines
    // are this long.
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err.substr(0, 2000);
    std::vector<std::string> answers;
    std::istringstream out(run.process.out);
    for (std::string line; std::getline(out, line);) {
        // Keeps the answers, which begin with their id, and leaves out other output such as shell
        // events.
        if (line.starts_with("{\"id\"")) answers.push_back(line);
    }
    // Async commands may answer after later lines: match by content, not position.
    EXPECT_EQ(answers.size(), std::size(cases));
    for (const auto& c : cases) {
        EXPECT_NE(std::find(answers.begin(), answers.end(), c.answer), answers.end())
            << c.name << "\n"
            << run.process.out.substr(0, 2000);
    }
}

}  // namespace
}  // namespace velmora
