/*
 * Renders the chosen memories as plain text for the system prompt. format_memory_block gathers
 * lines in a fixed order, joins them with line feeds, bounds each line and then the whole, and
 * adds the closing rules last so that no cut can remove them. format_learning_progress reads its
 * counts from the database and supplies the optional last line.
 */
#include "memory/memory_block.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/memory_reads.hpp"
#include "memory/writing.hpp"

namespace velmora::memory {

// Rounding before the addition matters: -0.001 becomes -0.1, then -0, and only then does adding
// 0.0 turn it into a plain "0".
std::string format_percent(double fraction) {
    // nearbyint keeps the default rounding, to nearest with ties to even; + 0.0 drops a -0.
    return fmt::format("{:.0f}", std::nearbyint(fraction * 100.0) + 0.0);
}

std::string format_memory_block(std::string_view display_name,
                                const std::vector<model::MemoryEpisode>& episodes,
                                const std::vector<model::SemanticFact>& facts,
                                const std::vector<model::ProceduralPreference>& preferences,
                                const std::vector<model::RelationshipEvent>& events,
                                const model::RelationshipState& state,
                                const std::optional<std::string>& learning_line) {
    std::vector<std::string> items;
    // The arc and the unresolved threads hang on this count too: with no conversations yet they
    // are left out even when they are set.
    if (state.total_conversations > 0) {
        items.push_back(
            fmt::format("Relationship state: Trust {}% | Warmth {}% | {} conversations together",
                        format_percent(state.trust_level), format_percent(state.warmth_level),
                        state.total_conversations));
        if (state.current_arc && !text::trim(*state.current_arc).empty()) {
            items.push_back("Current arc: " + *state.current_arc);
        }
        for (const auto& thread : state.unresolved_threads) {
            if (!text::trim(thread).empty()) items.push_back("Unresolved: " + thread);
        }
    }
    if (!facts.empty()) {
        // The line feed at the start of a heading adds to the one from the join below, which
        // leaves a blank line between sections.
        items.push_back(fmt::format("\nWhat you know about {}:", display_name));
        for (const auto& fact : facts) {
            items.push_back(fmt::format("- ({}% confidence) {}: {}",
                                        format_percent(fact.confidence), fact.fact_key,
                                        fact.fact_value));
        }
    }
    if (!preferences.empty()) {
        items.push_back("\nHow they like to interact:");
        for (const auto& preference : preferences) {
            items.push_back("- " + preference.preference_value);
        }
    }
    if (!events.empty()) {
        items.push_back("\nRelationship moments worth carrying forward:");
        for (const auto& event : events) {
            items.push_back(fmt::format("- ({}, {}% intensity) {}",
                                        event.permanence ? "lasting" : "recent",
                                        format_percent(event.emotional_intensity), event.summary));
        }
    }
    if (!episodes.empty()) {
        items.push_back("\nMemories worth referencing:");
        for (const auto& episode : episodes) items.push_back("- " + episode.content);
    }
    if (learning_line) items.push_back("\n" + *learning_line);
    // Returning before the rules are added lets a caller with no memories get an empty text
    // instead of bare rules.
    if (items.empty()) return "";
    std::string block;
    // The bound applies to each finished line, its label and any leading line feed included, so
    // one oversized row cannot push out the rest.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) block += '\n';
        // A row stored before texts were bounded takes no more room than a fact's key and value.
        block += text::take_chars(items[i], 2 * memory_text_limit + 100);
    }
    // The limit counts characters but resize counts bytes, so the offset is converted first and no
    // UTF-8 sequence is split. The cut takes from the end: the learning line and the last episodes
    // go before the relationship state.
    if (const std::size_t chars = text::char_count(block); chars > memory_prompt_limit) {
        warn_dropped("the memory block of the prompt", chars, "characters", memory_prompt_limit);
        block.resize(text::byte_offset_of_char(block, memory_prompt_limit));
    }
    // Added after the cut, so the returned text can be longer than memory_prompt_limit by the
    // length of these rules.
    block +=
        "\n\nMemory rules: Reference naturally, never as a list. If uncertain, say 'I think' not "
        "fact. If no memories, get to know them naturally.";
    return block;
}

std::optional<std::string> format_learning_progress(db::Connection& db) {
    const auto counts = db::load_learning_counts(db);
    if (!counts) return std::nullopt;
    std::string line = fmt::format("Spanish learning: {} lessons completed", counts->lessons);
    // The strong count shows only together with studied words, while the due count stands alone: 3
    // lessons, 0 words and 2 due give "Spanish learning: 3 lessons completed, 2 due for review".
    if (counts->words >= 1) {
        line += fmt::format(", {} words studied ({} strong)", counts->words, counts->strong);
    }
    if (counts->due > 0) line += fmt::format(", {} due for review", counts->due);
    return line;
}

}  // namespace velmora::memory
