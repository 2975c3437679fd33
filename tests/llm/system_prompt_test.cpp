/*
 * Checks the text of the system prompt sent to the model, from its fixed blocks up to whole
 * prompts built from settings and a memory context. Long texts are compared byte for byte with
 * golden files, so a change of wording has to be made in the file as well. The smaller rules, for
 * personality ids, blank names and the reasoning switch at the end, are tested on fragments of the
 * built text.
 */
#include "llm/system_prompt.hpp"

#include <gtest/gtest.h>

#include "llm/golden_file.hpp"

namespace velmora::llm {
namespace {

using testing::read_golden;

TEST(SystemPrompt, LiteralBlocksAreByteExact) {
    EXPECT_EQ(identity_template(), read_golden("identity_template.txt"));
    EXPECT_EQ(tuning_template(), read_golden("tuning_line.txt"));
    EXPECT_EQ(app_section(), read_golden("app_section.txt"));
    EXPECT_EQ(memory_instruction_block(), read_golden("memory_instructions.txt"));
    // The dashes are U+2014 and the blocks end without a line feed.
    EXPECT_NE(identity_template().find("not a persona \u2014 this is"), std::string_view::npos);
    EXPECT_NE(memory_instruction_block().back(), '\n');
}

// Sets each of these fields to a value that stands out, with padding, line feeds or Unicode spaces
// in several of them, so the golden file records how each one is rendered.
model::SettingsPayload all_sections() {
    model::SettingsPayload s;
    s.companion_name = "Nova";
    s.user_name = "  Maya  ";
    s.personality_template = "sage";
    s.profile_bio = "";
    s.proactivity_mode = "proactive";
    s.warmth = -5;
    s.challenge_level = 100;
    s.custom_soul_instructions = "  Loves jazz.\nHates mornings.\n";
    s.boundaries = "\tNo politics. ";
    s.catchphrases = "\u2003Says 'onward' a lot.\u3000\n";
    s.memory_enabled = true;
    s.thinking_level = "high";
    return s;
}

// The first two rows share a golden file: a memory context of nothing but white space must give
// the same prompt as no context. The two prompts with memory off differ in their settings only by
// the thinking level.
TEST(SystemPrompt, GoldenPrompts) {
    model::SettingsPayload defaults;
    model::SettingsPayload memory_off;
    memory_off.memory_enabled = false;
    model::SettingsPayload memory_off_low = memory_off;
    memory_off_low.thinking_level = "low";
    struct Case {
        const char* golden;
        model::SettingsPayload settings;
        std::optional<std::string> memory_context;
    } cases[] = {
        {"prompt_defaults.txt", defaults, std::nullopt},
        {"prompt_defaults.txt", defaults, std::string(" \n\t ")},
        {"prompt_all_sections.txt", all_sections(), std::string("  Known facts:\n- likes tea\n")},
        {"prompt_memory_off_no_think.txt", memory_off, std::nullopt},
        {"prompt_memory_off_think.txt", memory_off_low, std::string("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_system_prompt(c.settings, c.memory_context), read_golden(c.golden))
            << c.golden;
    }
}

// Ids are matched exactly. `Sage` and ` sage` are not `sage`, and like any unknown id here they
// get the description that starts with `Calm, thoughtful`.
TEST(SystemPrompt, PersonalityAndNameRules) {
    struct Case {
        const char* personality;
        const char* starts;
    } cases[] = {
        {"sage", "Wise, philosophical"}, {"Sage", "Calm, thoughtful"},
        {" sage", "Calm, thoughtful"},   {"buddy", "Casual, loyal"},
        {"spark", "Energetic, witty"},   {"", "Calm, thoughtful"},
        {"steady", "Calm, thoughtful"},
    };
    for (const auto& c : cases) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(personality_description(c.personality).rfind(c.starts, 0), 0u) << c.personality;
    }

    model::SettingsPayload s;
    // A name made of blanks counts as no name, and the prompt then speaks of `the user`.
    s.user_name = "   ";
    s.companion_name = "";
    const std::string prompt = build_identity_prompt(s);
    EXPECT_NE(prompt.find("close friend to the user.\n"), std::string::npos);
    EXPECT_NE(prompt.find("You know the user and they know you."), std::string::npos);
    EXPECT_NE(prompt.find("\nYou are . This is not a persona"), std::string::npos);
}

// Only the exact levels `off` and `low` add a switch; `high`, `OFF` and ` low` leave the prompt
// ending at the full stop.
TEST(SystemPrompt, ReasoningSwitchIsExact) {
    struct Case {
        const char* level;
        const char* ending;
    } cases[] = {{"off", ". /no_think"}, {"low", ". /think"}, {"high", "."},
                 {"OFF", "."},           {"", "."},           {" low", "."}};
    for (const auto& c : cases) {
        model::SettingsPayload s;
        // With memory off, the sentence ending in `what you know here` is the last one, so the
        // switch can be checked right behind it.
        s.memory_enabled = false;
        s.thinking_level = c.level;
        const std::string prompt = build_system_prompt(s, std::nullopt);
        const std::string tail = "what you know here" + std::string(c.ending);
        // Guards the subtraction below, which would wrap around for a prompt shorter than the
        // tail.
        ASSERT_GE(prompt.size(), tail.size());
        EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail) << c.level;
    }
}

}  // namespace
}  // namespace velmora::llm
