// The course's rows: seeding from the curriculum, a finished lesson's record and first
// scheduling, and the rescheduling of a reviewed word, with the clock fixed by the test.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "db/learning_progress.hpp"
#include "learning/completion.hpp"
#include "learning/course_fixture.hpp"
#include "learning/curriculum.hpp"
#include "learning/review.hpp"
#include "learning/seeding.hpp"

namespace velmora::learning {
namespace {

using namespace std::chrono_literals;
using testing::query_column;
using testing::query_rows;

// Runs seeding, lesson completion and the progress queries against a real migrated database and
// reads the rows back with plain SQL, usually as one string of columns joined by bars. Rows for
// the course have to exist before a lesson is completed, so the tests call seed() or an ensure
// function first and complete() after it. Time moves only through advance(), which lets the tests
// expect exact timestamps and tell a rewritten row from an untouched one. Failures are provoked
// with SQLite triggers, and the tests then check that no part of the failed work stayed.
class CourseStorage : public testing::CourseFixture {
  protected:
    void seed() {
        // The assertion inside this helper ends only the helper, not the calling test, so after a
        // failed seed the test runs on and reports further mismatches. The first reported failure
        // is the one to read.
        auto seeded = seed_spanish_course(db, clock);
        ASSERT_TRUE(seeded.has_value()) << seeded.error();
    }
    const model::CurriculumLesson& lesson(const std::string& id) {
        // Gives back the lesson the lookup points to, not a copy, so a test completes the very
        // record the course holds.
        return *find_lesson(id).value();
    }
    void complete(const std::string& id, int64_t rating, std::vector<std::string> weak = {},
                  int64_t correct = 3, int64_t mistakes = 1) {
        // The notes carry the lesson id so that a later read can tell which completion they came
        // from. The default counts, three correct and one mistake, give a score of 3.0 and an
        // accuracy of 75 percent.
        auto done = complete_lesson(
            db, lesson(id), {std::move(weak), rating, "notes of " + id, correct, mistakes}, clock);
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    // mastery|due|interval|recognition|production|lapses|consecutive|reviews|repetitions|rating
    std::string progress(const std::string& vocabulary_id) {
        // In SQLite one NULL operand makes the whole concatenation NULL, so this query also relies
        // on every column listed here being filled. Real columns print with a decimal point, which
        // is why callers expect 3.0 and not 3.
        return text(
            "SELECT mastery_level || '|' || due_at || '|' || srs_interval_days || '|' || "
            "recognition_score || '|' || production_score || '|' || lapse_count || '|' || "
            "consecutive_correct || '|' || review_count || '|' || srs_repetitions || '|' || "
            "last_rating FROM language_vocabulary_progress WHERE vocabulary_id = '" +
            vocabulary_id + "'");
    }
};

TEST(CourseSeeding, NormalisesLemmasByteForByte) {
    struct Case {
        std::string lemma, id;
    };
    // Only ASCII capitals are lowered and only the plain space becomes a dash, one dash for each
    // space. In "ÉL  dos " the É stays, the L becomes l, the two spaces give two dashes and the
    // trailing space gives one more. Tabs, no-break spaces, slashes and dots pass through
    // unchanged.
    const Case cases[] = {
        {"hola", "spanish-hola"},
        {"me llamo", "spanish-me-llamo"},
        {"Mucho Gusto", "spanish-mucho-gusto"},
        {"dónde está", "spanish-dónde-está"},
        {"mi / mis", "spanish-mi-/-mis"},
        {"mas...que", "spanish-mas...que"},
        {"ÉL  dos ", "spanish-Él--dos-"},
        {"a\tb\u00a0c", "spanish-a\tb\u00a0c"},
    };
    for (const auto& c : cases) EXPECT_EQ(vocabulary_id(c.lemma), c.id) << c.lemma;
}

TEST_F(CourseStorage, SeedingMirrorsTheCourseOnceAndKeepsProgress) {
    seed();
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_profiles"), "1");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_curriculum_items"), "68");
    // The lessons list 322 words between them, but a lemma that returns in a later lesson shares
    // one catalogue row, which leaves 295. Phrases shrink in the same way, from 84 entries to 74
    // rows.
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_catalog"), "295");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_catalog WHERE is_phrase = 1"), "74");
    // Without ifnull the empty current lesson would turn the whole joined string into NULL and
    // hide the other columns.
    EXPECT_EQ(text("SELECT id || '|' || current_unit_id || '|' || ifnull(current_lesson_id, "
                   "'null') || '|' || review_retention_target || '|' || created_at FROM "
                   "language_profiles"),
              "spanish-a1|es-u01|null|0.9|2026-03-01T09:00:00+00:00");
    // The lesson order starts again at 1 in each level, so the first A2 lesson has order 1
    // although 24 lessons come before it. Only the two leading characters are compared, which
    // leaves its word list out of this check.
    EXPECT_EQ(text("SELECT lesson_order || '|' || vocabulary_set_json FROM "
                   "language_curriculum_items WHERE id = 'es-a2-1'")
                  .substr(0, 2),
              "1|");
    EXPECT_EQ(text("SELECT vocabulary_set_json FROM language_curriculum_items WHERE id = "
                   "'es-a1-1'"),
              R"(["hola","me llamo","soy","mucho gusto"])");
    // The last lesson with the word gives its translation, the first one the rest.
    EXPECT_EQ(text("SELECT translation || '|' || cefr_level_introduced || '|' || "
                   "example_sentence FROM language_vocabulary_catalog WHERE id = 'spanish-hablé'"),
              "I spoke (preterite, not the subjunctive hable)|A2|Ayer comí tacos con Carlos y "
              "hablé con mi madre.");

    // Stands for a learner who is under way. The second seeding, an hour later, has to leave both
    // values alone.
    exec("UPDATE language_profiles SET current_lesson_id = 'es-a1-3', total_sessions = 7");
    advance(1h);
    seed();
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_catalog"), "295");
    // The profile keeps its 09:00 stamp although seeding ran again at 10:00, so an existing
    // profile is not written at all.
    EXPECT_EQ(text("SELECT current_lesson_id || '|' || total_sessions || '|' || updated_at FROM "
                   "language_profiles"),
              "es-a1-3|7|2026-03-01T09:00:00+00:00");
    // Curriculum rows are updated in place: created_at stays at 09:00 and updated_at moves to
    // 10:00 for the full set of 68.
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_curriculum_items WHERE created_at = "
                   "'2026-03-01T09:00:00+00:00' AND updated_at = '2026-03-01T10:00:00+00:00'"),
              "68");
}

// A learning command seeds only when the rows are missing or came from other course values:
// a read in between leaves every row, its updated_at included, as it was.
TEST_F(CourseStorage, CommandsSeedOnlyWhatChangedOrWentMissing) {
    const auto lessons = load_curriculum().value();
    // A separate copy is edited, so the embedded lessons stay as they are and both versions can be
    // used side by side below.
    std::vector<model::CurriculumLesson> edited(lessons.begin(), lessons.end());
    edited[0].title = "Renamed";
    const CourseShape embedded = course_shape(lessons);
    const CourseShape changed = course_shape(edited);
    // One changed title is enough to change the digest, while the lesson and word counts stay
    // equal. Counts alone would not reveal such an edit.
    EXPECT_NE(embedded.digest, changed.digest);
    EXPECT_EQ(embedded.lessons, 68);
    EXPECT_EQ(embedded.words, 295);
    // The timestamps share one format and one offset, so the largest text is also the latest time.
    // Joined with the row counts and one title, the string shows whether seeding wrote anything
    // and which version of the course it wrote.
    auto stamps = [&] {
        return text("SELECT COUNT(*) || '|' || MAX(updated_at) FROM language_curriculum_items") +
               "|" +
               text(
                   "SELECT COUNT(*) || '|' || MAX(updated_at) FROM "
                   "language_vocabulary_catalog") +
               "|" + text("SELECT title FROM language_curriculum_items WHERE id = 'es-a1-1'");
    };
    struct Step {
        const char* label;
        const char* before;  // SQL run first, or empty
        // The span and the pointer below refer to locals of the test, which outlive the table of
        // steps.
        std::span<const model::CurriculumLesson> course;
        const CourseShape* shape;
        std::string expected;
    };
    // The clock moves an hour before each step, so the steps run at 10:00, 11:00, 12:00, 13:00 and
    // 14:00. The second step still expects 10:00 because nothing was written. The deletion steps
    // keep the digest of the step before them, so there it is the missing rows that must set off
    // the seeding.
    const Step steps[] = {
        {"first command", "", lessons, &embedded,
         "68|2026-03-01T10:00:00+00:00|295|2026-03-01T10:00:00+00:00|Hola, me llamo..."},
        {"nothing changed", "", lessons, &embedded,
         "68|2026-03-01T10:00:00+00:00|295|2026-03-01T10:00:00+00:00|Hola, me llamo..."},
        {"a new build's course", "", edited, &changed,
         "68|2026-03-01T12:00:00+00:00|295|"
         "2026-03-01T12:00:00+00:00|Renamed"},
        {"rows deleted", "DELETE FROM language_vocabulary_catalog", edited, &changed,
         "68|2026-03-01T13:00:00+00:00|295|2026-03-01T13:00:00+00:00|Renamed"},
        {"profile deleted", "DELETE FROM language_profiles", edited, &changed,
         "68|2026-03-01T14:00:00+00:00|295|2026-03-01T14:00:00+00:00|Renamed"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        advance(1h);
        if (*step.before != '\0') exec(step.before);
        auto ok = ensure_course(db, step.course, *step.shape, clock);
        ASSERT_TRUE(ok.has_value()) << ok.error();
        EXPECT_EQ(stamps(), step.expected);
    }
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_profiles"), "1");
}

// A database an earlier build seeded kept the course's digest in the header's user version. On
// the upgrade the digest moves to its row and the header slot is cleared, so schema tools have
// it back and a course seeded from the same values is not written again.
TEST_F(CourseStorage, AnUpgradeKeepsTheDigestTheHeaderHeld) {
    // SQLite keeps user_version as a signed 32-bit number in the file header. The digest has to
    // fit that range, or the row read back after the upgrade would not equal it.
    const int64_t digest = course_shape(load_curriculum().value()).digest;
    struct Case {
        const char* label;
        int64_t header;         // the user version the earlier build left
        const char* moved_row;  // the digest row right after the upgrade
        bool seeded_again;
    };
    const std::string same = std::to_string(digest);
    // Flipping the lowest bit gives a value certain to differ from the real digest.
    const std::string other = std::to_string(digest ^ 1);
    const Case cases[] = {
        {"this course's digest", digest, same.c_str(), false},
        {"another course's digest", digest ^ 1, other.c_str(), true},
        {"never seeded", 0, "", true},
    };
    advance(1h);
    // Seeds once before the loop, so each case starts from a filled course and the newest
    // timestamp has a value to compare with.
    ASSERT_TRUE(ensure_spanish_course(db, clock).has_value());
    const std::string newest = "SELECT MAX(updated_at) FROM language_curriculum_items";
    // group_concat gives NULL over an empty table, which COALESCE turns into an empty string. Two
    // rows would show as two numbers with a comma, so comparing with one number also proves there
    // is a single row.
    const std::string row =
        "SELECT COALESCE((SELECT group_concat(curriculum_digest) FROM language_course_seed), '')";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Takes the database back to the state before the migration: the table goes, its entry in
        // the migration record goes, and the header gets the old value. With the entry left in
        // place the next opening would treat the migration as done.
        exec(
            "DROP TABLE language_course_seed;"
            "DELETE FROM schema_migrations WHERE name = '0014_course_digest_row.sql';"
            "PRAGMA user_version = " +
            std::to_string(c.header));
        auto reopened = db::open_database(state.data_dir());
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        EXPECT_EQ(text("PRAGMA user_version"), "0");
        EXPECT_EQ(text(row), c.moved_row);

        // Read before the clock moves, so any write by the next call shows up as a later
        // timestamp.
        const std::string before = text(newest);
        advance(1h);
        ASSERT_TRUE(ensure_spanish_course(db, clock).has_value());
        EXPECT_EQ(text(newest) != before, c.seeded_again) << before;
        // Whichever digest the upgrade carried over, the row ends up holding this course's own
        // one.
        EXPECT_EQ(text(row), same);
        EXPECT_EQ(text("PRAGMA user_version"), "0");
    }
}

// A build whose course text changed brings translations up to date and leaves what the learner
// has done: their progress on the word, their lessons and their profile.
TEST_F(CourseStorage, ANewBuildsCourseKeepsTheLearnersProgress) {
    const auto lessons = load_curriculum().value();
    std::vector<model::CurriculumLesson> earlier(lessons.begin(), lessons.end());
    for (auto& l : earlier) {
        // The word is changed in es-b1-15 because the last lesson that has it supplies the
        // catalogue's translation. A change in an earlier lesson would not reach the catalogue
        // row.
        if (l.id != "es-b1-15") continue;
        for (auto& word : l.vocabulary) {
            if (word.lemma == "estoy") word.translation = "I am";
        }
    }
    const CourseShape earlier_shape = course_shape(earlier);
    // A precondition of the test: with equal digests the later call would find nothing to do and
    // the translation would stay old.
    ASSERT_NE(earlier_shape.digest, course_shape(lessons).digest);
    auto ok = ensure_course(db, earlier, earlier_shape, clock);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // Marking the word as weak gives its progress row a lapse and a shorter interval, values that
    // a row created afresh would not show by chance.
    complete("es-a1-17", 2, {"estoy"});
    const std::string translation =
        "SELECT translation FROM language_vocabulary_catalog WHERE id = 'spanish-estoy'";
    const std::string done =
        "SELECT (SELECT COUNT(*) FROM language_lessons) || '|' || total_sessions || '|' || "
        "last_session_at FROM language_profiles";
    EXPECT_EQ(text(translation), "I am");
    const std::string before = progress("spanish-estoy") + "|" + text(done);

    advance(1h);
    ok = ensure_spanish_course(db, clock);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(text(translation), "I am (state)");
    EXPECT_EQ(progress("spanish-estoy") + "|" + text(done), before);
    // The four rows come from the finished lesson's words. Bringing the course up to date adds no
    // progress for words the learner has not met.
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_progress"), "4");
}

TEST_F(CourseStorage, SeedingThatFailsHalfwayLeavesThePreviousRows) {
    seed();
    auto changed = load_curriculum().value();
    std::vector<model::CurriculumLesson> edited(changed.begin(), changed.end());
    // The three edits cover a changed lesson row, a changed catalogue row and a word the catalogue
    // lacks. The new word makes at least one catalogue insert necessary, which is what runs into
    // the trigger.
    edited[0].title = "Renamed";
    edited[0].vocabulary[0].translation = "hi";
    model::CurriculumVocab fresh{"palabra nueva", "new word", ""};
    edited[5].vocabulary.push_back(fresh);
    fail_on("language_vocabulary_catalog", "INSERT");
    advance(1h);
    auto seeded = seed_course(db, edited, clock);
    ASSERT_FALSE(seeded.has_value());
    // The message is the bare text given to RAISE, so the database's own wording reaches the
    // caller without a prefix.
    EXPECT_EQ(seeded.error().message(), "injected failure");
    EXPECT_EQ(text("SELECT title FROM language_curriculum_items WHERE id = 'es-a1-1'"),
              "Hola, me llamo...");
    EXPECT_EQ(text("SELECT translation FROM language_vocabulary_catalog WHERE id = "
                   "'spanish-hola'"),
              "hello");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_catalog"), "295");

    // Without a profile the failure also takes the new profile row back.
    exec("DELETE FROM language_profiles");
    // The trigger is still in place, so this run fails too, this time after starting without a
    // profile.
    EXPECT_FALSE(seed_course(db, edited, clock).has_value());
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_profiles"), "0");
}

TEST_F(CourseStorage, CompletionRecordsTheLessonAndSchedulesItsWords) {
    seed();
    // The weak list names one word in two spellings. They match the same lemma, and the lapse
    // count of 1 further down shows that the word is charged once.
    complete("es-a1-1", 2, {"soy", "Soy"}, 3, 1);
    // The ten minutes are the lesson's expected minutes, not time measured by the clock, which has
    // not moved.
    EXPECT_EQ(text("SELECT total_sessions || '|' || total_study_minutes || '|' || "
                   "current_unit_id || '|' || ifnull(current_lesson_id, 'null') || '|' || "
                   "last_session_at FROM language_profiles"),
              "1|10|es-u01|null|2026-03-01T09:00:00+00:00");
    // Accuracy is 3 of 3 + 1 answers, or 75 percent, and the duration is ten minutes in seconds.
    // Comparing the full list of rows also proves that exactly one lesson was recorded.
    EXPECT_EQ(query_rows(db,
                         "SELECT lesson_id, cefr_level, score, accuracy_percent, new_words_count, "
                         "review_words_count, duration_seconds, grammar_focus, notes, "
                         "memory_write_json FROM language_lessons"),
              (std::vector<testing::Row>{{"es-a1-1", "A1", "3.0", "75.0", "4", "0", "600",
                                          "ser + name / me llamo", "notes of es-a1-1", "{}"}}));
    const std::string in_3_days = at(72h);
    for (const std::string id : {"spanish-hola", "spanish-me-llamo", "spanish-mucho-gusto"}) {
        EXPECT_EQ(progress(id), "4|" + in_3_days + "|3.0|0.72|0.68|0|1|1|1|good") << id;
    }
    // The weak word starts one mastery level lower, with half the interval of the others (36 hours
    // against 72), lower scores, one lapse and no run of correct answers.
    EXPECT_EQ(progress("spanish-soy"), "3|" + at(36h) + "|1.5|0.45|0.35|1|0|1|1|good");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_progress WHERE status = 'learning' "
                   "AND ease_factor = 2.3 AND introduced_lesson_id = 'es-a1-1' AND "
                   "first_learned_at = '2026-03-01T09:00:00+00:00'"),
              "4");

    // Again, easier: mastery climbs to at most 10, the first-learned columns stay.
    advance(24h);
    complete("es-a1-1", 3, {}, 0, 0);
    // The second completion adds 5 to the mastery of 4, giving 9, and counts the due time from the
    // new day. The weak word goes from 3 to 8 and keeps its old lapse while its run of correct
    // answers begins at 1.
    EXPECT_EQ(progress("spanish-hola"), "9|" + at(120h) + "|5.0|0.72|0.68|0|2|2|2|easy");
    EXPECT_EQ(progress("spanish-soy"), "8|" + at(120h) + "|5.0|0.72|0.68|1|1|2|2|easy");
    complete("es-a1-1", 3);
    // 9 + 5 would be 14, so this shows the cap at 10.
    EXPECT_EQ(progress("spanish-hola").substr(0, 3), "10|");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_lessons"), "3");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_progress WHERE introduced_lesson_id "
                   "= 'es-a1-1' AND first_learned_at = '2026-03-01T09:00:00+00:00'"),
              "4");

    // A word met again in a later lesson keeps the lesson that introduced it.
    complete("es-a1-18", 0, {"soy"});
    EXPECT_EQ(text("SELECT introduced_lesson_id FROM language_vocabulary_progress WHERE "
                   "vocabulary_id = 'spanish-soy'"),
              "es-a1-1");
}

TEST_F(CourseStorage, FirstSchedulingFollowsRatingAndWeakness) {
    struct Case {
        int64_t rating;
        bool weak;
        std::string mastery;
        std::chrono::seconds due;
        std::string interval;
    };
    // Weakness lowers mastery by one at every rating, but the interval does not shrink by a fixed
    // share: 12 hours become 8, 24 become 18, 72 become 36 and 120 become 48. The interval column
    // is the same span in days, with 8 hours stored as 0.33.
    const Case cases[] = {
        {0, false, "2", 12h, "0.5"},  {0, true, "1", 8h, "0.33"},  {1, false, "3", 24h, "1.0"},
        {1, true, "2", 18h, "0.75"},  {2, false, "4", 72h, "3.0"}, {2, true, "3", 36h, "1.5"},
        {3, false, "5", 120h, "5.0"}, {3, true, "4", 48h, "2.0"},
    };
    seed();
    for (const auto& c : cases) {
        // Without this the second case would be a repeat, which adds to the stored mastery where a
        // first scheduling sets it.
        exec("DELETE FROM language_vocabulary_progress");
        complete("es-a1-1", c.rating,
                 c.weak ? std::vector<std::string>{"hola"} : std::vector<std::string>{});
        const std::string expected = c.mastery + "|" + at(c.due) + "|" + c.interval;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // three leading columns and leaves the rest open.
        EXPECT_EQ(progress("spanish-hola").rfind(expected, 0), 0u)
            << c.rating << (c.weak ? " weak: " : ": ") << progress("spanish-hola");
    }
}

TEST_F(CourseStorage, ScoreAndAccuracy) {
    struct Case {
        int64_t correct, mistakes;
        std::string score, accuracy;
    };
    // The score equals the number of correct answers with a floor of 0.4, and mistakes do not
    // lower it. In the last case 1 + -1 makes a total of zero, for which the accuracy is 0.0.
    const Case cases[] = {
        {0, 0, "0.4", "0.0"}, {1, 0, "1.0", "100.0"}, {3, 1, "3.0", "75.0"},
        {0, 4, "0.4", "0.0"}, {1, -1, "1.0", "0.0"},  // counts from a hand-edited state never
                                                      // divide by zero
    };
    seed();
    for (const auto& c : cases) {
        exec("DELETE FROM language_lessons");
        complete("es-a1-2", 2, {}, c.correct, c.mistakes);
        EXPECT_EQ(text("SELECT score || '|' || accuracy_percent FROM language_lessons"),
                  c.score + "|" + c.accuracy)
            << c.correct << "/" << c.mistakes;
    }
}

TEST_F(CourseStorage, AFailingWordUndoesTheWholeCompletion) {
    seed();
    // The trigger picks the last word in the lesson's list, so a completion that works through the
    // list in order has already written rows by the time it fails.
    exec(
        "CREATE TRIGGER fail_last_word BEFORE INSERT ON language_vocabulary_progress "
        "WHEN NEW.vocabulary_id = 'spanish-mucho-gusto' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    // Calls the function directly because the complete() helper asserts success.
    auto done = complete_lesson(db, lesson("es-a1-1"), {{}, 2, "n", 1, 0}, clock);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), "injected failure");
    EXPECT_EQ(text("SELECT total_sessions FROM language_profiles"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_lessons"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_progress"), "0");
}

TEST_F(CourseStorage, CountersStopAtTheLargestInteger) {
    seed();
    complete("es-a1-1", 2);
    const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
    // Study minutes start 3 below the limit, so the ten minutes of the next lesson would run past
    // it.
    exec("UPDATE language_profiles SET total_sessions = " + max + ", total_study_minutes = " + max +
         " - 3");
    exec("UPDATE language_vocabulary_progress SET review_count = " + max +
         ", lapse_count = " + max + ", consecutive_correct = " + max +
         ", srs_repetitions = " + max + ", mastery_level = " + max);
    complete("es-a1-1", 3, {});
    // The first repeat has no weak words and the second marks hola as weak, so between them they
    // push the review and repetition counters and the lapse counter past the limit.
    complete("es-a1-1", 1, {"hola"});
    EXPECT_EQ(text("SELECT total_sessions || '|' || total_study_minutes FROM language_profiles"),
              max + "|" + max);
    // Integer addition that overflows in SQL gives a floating-point value in SQLite. typeof
    // catches that, where a rounded number alone might be overlooked.
    EXPECT_EQ(text("SELECT typeof(review_count) || review_count || typeof(lapse_count) || "
                   "lapse_count || typeof(srs_repetitions) || srs_repetitions || mastery_level "
                   "FROM language_vocabulary_progress WHERE vocabulary_id = 'spanish-hola'"),
              "integer" + max + "integer" + max + "integer" + max + "10");
    // Reading the words back must also cope with counters at the limit.
    auto notebook = db::list_notebook_words(db);
    ASSERT_TRUE(notebook.has_value()) << notebook.error();
}

TEST_F(CourseStorage, CompletionsListAndTheLatestNotes) {
    seed();
    EXPECT_EQ(db::list_completed_lessons(db).value(), std::vector<std::string>{});
    EXPECT_EQ(db::last_lesson_notes(db).value(), std::nullopt);
    complete("es-a1-2", 2);
    // The pause gives the two completions different times, so which one is the latest is not left
    // to chance.
    advance(1min);
    complete("es-a1-1", 2);
    // The list follows the order in which lessons were finished, not the order of the course.
    EXPECT_EQ(db::list_completed_lessons(db).value(),
              (std::vector<std::string>{"es-a1-2", "es-a1-1"}));
    EXPECT_EQ(db::last_lesson_notes(db).value(), "notes of es-a1-1");
    // A row written without notes reads as none, not as a failure.
    exec("UPDATE language_lessons SET notes = NULL WHERE lesson_id = 'es-a1-1'");
    // The result has two layers: the outer one tells failure from success, the inner one tells
    // whether there are notes. A NULL column belongs to the inner layer.
    auto notes = db::last_lesson_notes(db);
    ASSERT_TRUE(notes.has_value()) << notes.error();
    EXPECT_EQ(*notes, std::nullopt);
}

}  // namespace
}  // namespace velmora::learning
