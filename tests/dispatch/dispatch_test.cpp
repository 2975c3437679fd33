/*
 * Checks how a command call becomes an answer: the name is looked up, the arguments are decoded,
 * the handler runs, and its result or error becomes JSON text. Commands from the real table go
 * through the harness or the dispatcher, while probe rows built here are run directly through
 * their own invoke. An unknown name gives no answer at all, whereas a known command that fails
 * gives an answer with ok false and a JSON string as its body. Most tests build their own harness,
 * since managed state and recorded notifications live in it.
 */
#include <gtest/gtest.h>

#include "command/row.hpp"
#include "db/opener_arg.hpp"
#include "support/dispatch_harness.hpp"

namespace velmora {
namespace {

using host::Answer;
using nlohmann::json;
using testing::DispatchHarness;

// Lets the expected text be written plainly while the JSON writer adds the outer quotes and
// escapes: a message holding "x" in quotes is compared as \"x\".
std::string json_string(std::string_view message) {
    return json(std::string(message)).dump();
}

TEST(Dispatch, NamesMatchExactly) {
    DispatchHarness h;
    // Near misses by letter case, trailing and leading space, hyphens, emptiness and one dropped
    // letter: none may be trimmed or folded into a match.
    for (const char* name : {"Get_App_Version", "get_app_version ", " get_app_version",
                             "get-app-version", "", "get_app_versio"}) {
        EXPECT_FALSE(h.call(name).has_value()) << "name: '" << name << "'";
    }
    EXPECT_EQ(dispatch::not_found_message("Get_App_Version"), "Command Get_App_Version not found");
}

struct FailureCase {
    const char* label;
    const char* command;
    // Holds either JSON or raw bytes, so the bytes case can share the table with the others.
    host::Call::Payload payload;
    std::string message;
};

TEST(Dispatch, ArgumentFailuresGiveTheirMessages) {
    const FailureCase cases[] = {
        {"absent key", "notify_reply", json{{"companionName", "Zudiz"}},
         "invalid args `preview` for command `notify_reply`: command notify_reply missing "
         "required key preview"},
        {"first absent key wins", "notify_reply", json::object(),
         "invalid args `companionName` for command `notify_reply`: command notify_reply missing "
         "required key companionName"},
        {"wrong type", "notify_reply", json{{"companionName", "Zudiz"}, {"preview", 5}},
         "invalid args `preview` for command `notify_reply`: invalid type: integer `5`, "
         "expected a string"},
        {"null for text", "notify_reply", json{{"companionName", nullptr}, {"preview", "x"}},
         "invalid args `companionName` for command `notify_reply`: invalid type: null, expected "
         "a string"},
        {"bytes payload", "notify_reply", host::RawBytes{1, 2, 3},
         "invalid args `companionName` for command `notify_reply`: command notify_reply expected "
         "a value for key companionName but the IPC call used a bytes payload"},
        {"record without a required field", "test_api_connection",
         json{{"payload", json::object()}},
         "invalid args `payload` for command `test_api_connection`: missing field `userName`"},
        {"record of the wrong type", "test_api_connection", json{{"payload", "x"}},
         "invalid args `payload` for command `test_api_connection`: invalid type: string \"x\", "
         "expected struct SettingsPayload"},
        // The harness registers no AppState; `state` is decoded before the absent payload.
        {"state not managed", "save_settings", json::object(),
         "state not managed for field `state` on command `save_settings`. You must call "
         "`.manage()` before using this command"},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case keeps notifications from an earlier one out of the last
        // check.
        DispatchHarness h;
        auto answer = h.call(c.command, c.payload);
        // Stops here when there is no answer, because the next lines dereference it. A bad
        // argument must still be answered, unlike an unknown name.
        ASSERT_TRUE(answer.has_value()) << c.label;
        EXPECT_FALSE(answer->ok) << c.label;
        EXPECT_EQ(answer->body, json_string(c.message)) << c.label;
        EXPECT_TRUE(h.app.notifications().empty()) << c.label << ": the handler must not run";
    }
}

TEST(Dispatch, HandlerErrorTextIsTheAnswerUnchanged) {
    DispatchHarness h;
    // Makes the handler itself fail. Its text gains only JSON quotes, with no "invalid args"
    // prefix.
    h.app.data_dir = fail("unknown path");
    auto answer = h.call("get_app_data_path");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, R"("unknown path")");
}

TEST(Dispatch, SuccessAnswersAreJson) {
    DispatchHarness h;
    // The command takes no such key, so this also shows that surplus keys are ignored.
    auto version = h.call("get_app_version", json{{"unused", 1}});
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->ok);
    EXPECT_EQ(version->body, "\"" VELMORA_VERSION "\"");

    auto nothing = h.call("notify_reply", json{{"companionName", "Zudiz"}, {"preview", "hi"}});
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->ok);
    // A handler with no value to give still answers, with the JSON text null rather than an empty
    // body.
    EXPECT_EQ(nothing->body, "null");
}

TEST(Dispatch, AsyncCallsBackToBackBothAnswer) {
    DispatchHarness h;
    std::vector<std::future<Answer>> answers;
    std::vector<std::shared_ptr<std::promise<Answer>>> promises;
    for (int i = 0; i < 8; ++i) {
        // A promise can't be copied, so the callback shares ownership of it; that also keeps it
        // alive until the answer arrives.
        auto promise = std::make_shared<std::promise<Answer>>();
        answers.push_back(promise->get_future());
        host::Call call{"get_app_version", json::object(),
                        [promise](Answer a) { promise->set_value(a); }};
        ASSERT_TRUE(dispatch::dispatch_command(call, h.context()));
    }
    // Each call has its own future, so the order in which the calls finish doesn't matter. Every
    // answer is collected before the harness is destroyed.
    for (auto& a : answers) EXPECT_EQ(a.get().body, "\"" VELMORA_VERSION "\"");
}

// The state argument, on a row built the way the table builds its rows, and the opener the rows
// that work on the database take in its place: made from the same state, refused the same way.
Result<std::string> db_path_of(const host::AppState& state) {
    return state.db_path.string();
}
Result<std::string> opener_path_of(const db::Opener& opener) {
    return opener.db_path().string();
}

TEST(Dispatch, StateAndOpenerArguments) {
    const command::CommandEntry entries[] = {
        VELMORA_COMMAND("probe_state", command::Runs::sync, db_path_of, command::state),
        VELMORA_COMMAND("probe_state", command::Runs::sync, opener_path_of, db::opener),
    };
    for (const auto& entry : entries) {
        // The array decays to the address of its first element, so only the first row is labelled
        // "state".
        SCOPED_TRACE(&entry == entries ? "state" : "opener");
        // The page sees both as the managed state.
        EXPECT_EQ(entry.describe_args().dump(), R"([{"kind":"state"}])");
        // Made anew for each row: state managed for the first would make the second row's
        // unmanaged check fail.
        DispatchHarness h;
        // Builds the context on each call, so the same lambda shows the refusal before the state
        // is managed and the success after it.
        auto call = [&] {
            host::Call c{"probe_state", json::object(), {}};
            return entry.invoke(entry.name, c, h.context());
        };

        auto unmanaged = call();
        EXPECT_FALSE(unmanaged.ok);
        EXPECT_EQ(unmanaged.body,
                  json_string("state not managed for field `state` on command `probe_state`. You "
                              "must call `.manage()` before using this command"));

        // The refused second value must also leave the first in place, which the path in the
        // answer below confirms.
        ASSERT_TRUE(h.states.manage(host::AppState{"/data/velmora.sqlite3"}));
        EXPECT_FALSE(h.states.manage(host::AppState{"/other"})) << "a second value is refused";
        auto managed = call();
        EXPECT_TRUE(managed.ok);
        EXPECT_EQ(managed.body, R"("/data/velmora.sqlite3")");
    }
}

// The runtime argument is the one the dispatcher was given.
Result<std::string> runtime_address(core::Runtime& runtime) {
    // The address shows identity: a different runtime, even an equal one, would print another
    // value.
    return fmt::format("{}", static_cast<const void*>(&runtime));
}

TEST(Dispatch, RuntimeArgument) {
    const command::CommandEntry entry =
        VELMORA_COMMAND("probe_runtime", command::Runs::sync, runtime_address, command::runtime);
    DispatchHarness h;
    host::Call c{"probe_runtime", json::object(), {}};
    auto answer = entry.invoke(entry.name, c, h.context());
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, json_string(fmt::format("{}", static_cast<const void*>(&h.runtime))));

    // With a null runtime the row must refuse before calling the handler, whose parameter is a
    // reference and can't be null.
    const command::Context without{&h.app, &h.states, nullptr};
    auto refused = entry.invoke(entry.name, c, without);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, json_string("no runtime for command `probe_runtime`"));
}

Result<std::string> throws_inside(std::string) {
    throw std::runtime_error("boom");
}

TEST(Dispatch, ExceptionsBecomeErrorAnswers) {
    const command::CommandEntry entry =
        VELMORA_COMMAND("probe_throw", command::Runs::sync, throws_inside, command::text("x"));
    DispatchHarness h;
    // The key is present and is text, so decoding succeeds and the failure can only come from the
    // handler's throw.
    host::Call c{"probe_throw", json{{"x", "y"}}, {}};
    auto answer = entry.invoke(entry.name, c, h.context());
    EXPECT_FALSE(answer.ok);
    // The exception's own text is kept behind a prefix, which sets it apart from an error the
    // handler returns.
    EXPECT_EQ(answer.body, json_string("internal error: boom"));
}

Result<std::string> echo_optional(std::optional<std::string> voice) {
    // The prefix keeps a given value distinct from an absent one: a voice of "none" would come
    // back as "some:none".
    return voice ? "some:" + *voice : "none";
}

TEST(Dispatch, OptionalText) {
    const command::CommandEntry entry = VELMORA_COMMAND(
        "probe_optional", command::Runs::sync, echo_optional, command::optional_text("voice"));
    DispatchHarness h;
    struct Case {
        json payload;
        bool ok;
        std::string body;
    };
    // An absent key and an explicit null both reach the handler as no value, but a number is
    // refused rather than treated as absent. Required text differs: there null is an error.
    const Case cases[] = {
        {json::object(), true, R"("none")"},
        {json{{"voice", nullptr}}, true, R"("none")"},
        {json{{"voice", "alloy"}}, true, R"("some:alloy")"},
        {json{{"voice", 7}}, false,
         json_string(
             "invalid args `voice` for command `probe_optional`: invalid type: integer `7`, "
             "expected a string")},
    };
    for (const auto& c : cases) {
        host::Call call{"probe_optional", c.payload, {}};
        auto answer = entry.invoke(entry.name, call, h.context());
        // The payload is printed on failure to identify the case, as these cases carry no label.
        EXPECT_EQ(answer.ok, c.ok) << c.payload;
        EXPECT_EQ(answer.body, c.body) << c.payload;
    }
}

}  // namespace
}  // namespace velmora
