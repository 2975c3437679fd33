// A whole lesson through the real binary, from the teach step to the recap and "finish", with
// right, wrong and accent-only answers; its transcript is compared with a golden file (ids and
// times replaced by placeholders). The hand-off's memory offer then goes to memory as the page
// would send it, and the words come back in the review and the dashboard.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/golden_json.hpp"
#include "support/headless.hpp"

namespace velmora {
namespace {

// Answers keep their key order here: the golden file pins it.
using ordered = nlohmann::ordered_json;

using testing::golden_normalised;

class HeadlessCourse : public ::testing::Test {
  protected:
    // One request per run of the binary, as the page waits for each answer before its next.
    ordered ask(const std::string& command, ordered args = ordered::object()) {
        const ordered request{{"id", m_id++}, {"cmd", command}, {"args", std::move(args)}};
        auto run = m_app.run({request.dump()});
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        std::istringstream out(run.process.out);
        for (std::string line; std::getline(out, line);) {
            auto parsed = ordered::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("id") && parsed["id"] == request["id"]) {
                EXPECT_TRUE(parsed["ok"].get<bool>()) << command << ": " << parsed.dump();
                return parsed["result"];
            }
        }
        ADD_FAILURE() << "no answer to " << request.dump();
        return nullptr;
    }
    ordered record(const std::string& command, ordered args = ordered::object()) {
        ordered result = ask(command, args);
        m_transcript.push_back({{"cmd", command},
                                {"args", golden_normalised(args)},
                                {"result", golden_normalised(result)}});
        return result;
    }
    ordered turn(const std::string& session, const std::string& action, ordered payload) {
        return record(
            "submit_learning_turn",
            {{"request",
              {{"sessionId", session}, {"action", action}, {"payload", std::move(payload)}}}});
    }
    void expect_golden(const std::string& name) {
        const std::string path = std::string(VELMORA_SOURCE_DIR) + "/tests/learning/golden/" + name;
        const std::string text = m_transcript.dump(2) + "\n";
        if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << text;
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(text, golden.str()) << name;
    }

    testing::HeadlessApp m_app;
    int m_id = 1;
    ordered m_transcript = ordered::array();
};

TEST_F(HeadlessCourse, LessonFromTeachToFinishAndBackIntoMemoryAndReview) {
    const ordered started =
        record("start_learning_session", {{"request", {{"lessonId", "es-a1-4"}}}});
    const std::string session = started["session"]["id"];
    turn(session, "continue", nullptr);
    turn(session, "submit-listening", {{"answer", "here"}});
    turn(session, "submit-listening", {{"answer", " There "}});
    turn(session, "submit-guided", {{"answer", "es"}});
    turn(session, "submit-guided", {{"answer", "ESTA"}});
    turn(session, "submit-comprehension", {{"answer", "Está allí."}});
    turn(session, "submit-comprehension", {{"answer", "esta aqui."}});
    turn(session, "submit-production", {{"answer", "Perdón, ¿dónde está el baño?"}});
    const ordered finished = turn(session, "finish", {{"rating", "good"}});
    expect_golden("lesson_es_a1_4.json");

    // The hand-off's offer is a request that memory accepts as it stands.
    ASSERT_EQ(finished["memoryCandidates"].size(), 1u);
    EXPECT_TRUE(
        ask("record_session_memory", {{"request", finished["memoryCandidates"][0]["payload"]}})
            .is_null());
    const ordered facts = ask("get_memory_browser");
    EXPECT_NE(facts.dump().find("spanish_dónde-está"), std::string::npos) << facts.dump();
    EXPECT_NE(facts.dump().find("learn_module_preference"), std::string::npos);

    // Nothing is due yet; a rating reschedules one word from now.
    const ordered queue = ask("get_review_queue");
    EXPECT_EQ(queue["uiState"]["items"], ordered::array());
    const ordered rated = ask(
        "rate_review_item", {{"request", {{"vocabularyId", "spanish-baño"}, {"rating", "Again"}}}});
    EXPECT_EQ(rated["uiState"]["rating"], "again");
    EXPECT_EQ(rated["uiState"]["item"]["masteryLevel"], 3);  // 4 on completion, one lapse off
    EXPECT_EQ(rated["uiState"]["item"]["weaknessCount"], 1);
    EXPECT_EQ(rated["uiState"]["item"]["reviewCount"], 2);

    const ordered dashboard = ask("get_learning_dashboard");
    const ordered& progress = dashboard["uiState"]["progress"];
    EXPECT_EQ(progress["completedLessons"], 1);
    EXPECT_EQ(progress["savedWords"], 4);
    // The misses were no lemmas of the lesson, so only the lapsed word is weak.
    EXPECT_EQ(progress["weakWords"], 1);
    EXPECT_EQ(progress["lastSessionSummary"],
              finished["memoryCandidates"][0]["payload"]["summary"]);
    EXPECT_TRUE(dashboard["session"].is_null());
    EXPECT_EQ(dashboard["uiState"]["units"][0]["lessons"][3]["status"], "completed");
}

}  // namespace
}  // namespace velmora
