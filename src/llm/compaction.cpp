/*
 * Estimates how full the model's context window would be and, past a threshold, replaces older
 * turns with a summary. The newest messages and a few salient older ones stay word for word; the
 * others go into a prompt for a one-shot model request, with a local summary if that request
 * fails. The result carries the reduced history and the summary separately, and the caller appends
 * the summary to the system prompt and stores it. An empty summary means the history was returned
 * untouched or there was no text to add.
 */
#include "llm/compaction.hpp"

#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/warning.hpp"
#include "db/conversations.hpp"
#include "llm/context_usage.hpp"
#include "llm/one_shot.hpp"
#include "memory/salience.hpp"

namespace velmora::llm {

namespace {

constexpr std::size_t recent_kept = 8;
constexpr std::size_t salient_kept = 4;

// The separator goes only between lines, so an empty list gives an empty string and a single line
// stays as it is.
std::string join(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

void context_line(double ratio, std::string_view ending) {
    // nearbyint rounds an exact half to the even neighbour.
    std::cerr << fmt::format("Context at {:.0f}{}", std::nearbyint(ratio * 100.0), ending)
              << std::endl;
}

}  // namespace

// Adding 3 rounds the division up: 5 bytes give 8 / 4 = 2 tokens, 4 bytes give 1 and empty text
// gives 0. Bytes are counted, not characters, so non-ASCII UTF-8 text weighs more.
int64_t token_size(std::string_view text) {
    return (static_cast<int64_t>(text.size()) + 3) / 4;
}

int64_t estimate_prompt_tokens(const std::vector<model::ChatMessage>& history,
                               std::string_view system_prompt) {
    int64_t total = 0;
    // Each message costs its role, its content and 4 more. A "user" message of 10 bytes is 1 + 3 +
    // 4 = 8, and with an empty system prompt the flat 500 below makes the total 508.
    for (const auto& m : history) total += token_size(m.role) + token_size(m.content) + 4;
    return total + token_size(system_prompt) + 500;
}

CompactionOutcome fit_history_to_context(const model::SettingsPayload& settings,
                                         const std::vector<model::ChatMessage>& history,
                                         std::string_view system_prompt,
                                         const std::optional<std::string>& previous_summary) {
    const int64_t limit = model_context_limit(settings.model);
    // Both sides are cast because an integer division would give 0 for every prompt below the
    // limit. An estimate of 8300 against a limit of 10000 gives 0.83, which logs the compaction
    // warning and then compacts if the setting allows it.
    const double ratio = static_cast<double>(estimate_prompt_tokens(history, system_prompt)) /
                         static_cast<double>(limit);
    if (ratio >= 0.92) {
        context_line(ratio, "% of limit; approaching hard threshold.");
    } else if (ratio >= 0.70) {
        context_line(ratio, "% of limit; approaching compaction threshold.");
    }
    // Tested apart from the warnings above, so a ratio of 0.92 or more logs the hard-threshold
    // line and still compacts. With the setting off, the full history goes on whatever the ratio.
    if (ratio >= 0.82 && settings.memory_auto_compact) {
        context_line(ratio, "% of limit; compacting conversation.");
        return compact_history(settings, history, previous_summary);
    }
    // The empty summary tells the caller that there is nothing to append or store.
    return {history, {}};
}

// The set holds positions within the older messages, so both arguments must come from the same,
// unchanged list. What is left out here is what the caller passes as preserved text.
std::vector<std::string> compaction_transcript_lines(const std::vector<model::ChatMessage>& older,
                                                     const std::set<std::size_t>& kept) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < older.size(); ++i) {
        if (!kept.contains(i)) lines.push_back(memory::format_transcript_line(older[i]));
    }
    return lines;
}

std::string build_compaction_prompt(const std::optional<std::string>& previous_summary,
                                    std::string_view older_transcript,
                                    std::string_view kept_transcript) {
    std::string prompt;
    // A missing or blank summary leaves out the whole section, so the model never sees a heading
    // with nothing under it.
    if (previous_summary) {
        const std::string_view trimmed = text::trim(*previous_summary);
        if (!trimmed.empty()) {
            prompt += "Previous rolling summary:\n";
            prompt += trimmed;
            prompt += "\n\n";
        }
    }
    prompt +=
        "Summarize the older conversation context below into 4-7 bullets. Preserve enduring "
        "facts, emotional moments, boundaries, commitments, unresolved threads, and any changes "
        "in relationship tone. If earlier summaries and current turns overlap, merge them rather "
        "than repeating. Output only bullets starting with '\u2022'.\n\nOlder conversation to "
        "compress:\n";
    prompt += older_transcript;
    prompt += "\n\nPreserved verbatim messages (do not repeat unless needed for continuity):\n";
    prompt += kept_transcript;
    return prompt;
}

CompactionOutcome compact_history(const model::SettingsPayload& settings,
                                  const std::vector<model::ChatMessage>& history,
                                  const std::optional<std::string>& previous_summary) {
    // Besides having nothing older to fold, a shorter history would make the unsigned subtraction
    // below wrap around.
    if (history.size() <= recent_kept) return {history, {}};
    // With 20 messages the split is 12: positions 0 to 11 are older and 12 to 19 stay. If
    // positions 2 and 5 are salient, ten messages are summarised and the result holds 2 + 8 = 10.
    const std::size_t split = history.size() - recent_kept;
    const std::vector<model::ChatMessage> older(history.begin(), history.begin() + split);
    const std::set<std::size_t> kept_indices = memory::select_salient_messages(older, salient_kept);

    // One pass sorts the older messages in their original order. The dropped ones are gathered as
    // messages because the local summary takes those, not transcript lines.
    std::vector<model::ChatMessage> kept;
    std::vector<model::ChatMessage> dropped;
    std::vector<std::string> kept_lines;
    for (std::size_t i = 0; i < older.size(); ++i) {
        if (kept_indices.contains(i)) {
            kept.push_back(older[i]);
            kept_lines.push_back(memory::format_transcript_line(older[i]));
        } else {
            dropped.push_back(older[i]);
        }
    }
    const std::string prompt = build_compaction_prompt(
        previous_summary, join(compaction_transcript_lines(older, kept_indices), "\n\n"),
        join(kept_lines, "\n\n"));

    CompactionOutcome outcome;
    // A failed request does not fail the compaction, so the caller gets a reduced history either
    // way.
    auto summary = request_compaction_summary(settings, prompt);
    // The local fallback stands in for what the model would have summarised: the dropped turns.
    outcome.summary = summary ? std::move(*summary)
                              : memory::summarize_earlier_context(previous_summary, dropped);
    // Salient older messages go before the newest ones, which keeps the list in time order, though
    // with gaps where turns were folded away.
    outcome.messages = std::move(kept);
    outcome.messages.insert(outcome.messages.end(), history.begin() + split, history.end());
    return outcome;
}

Result<std::string> request_compaction_summary(const model::SettingsPayload& settings,
                                               std::string_view compaction_prompt) {
    return request_one_shot(settings, compaction_instruction, compaction_prompt);
}

std::string append_summary(std::string_view system_prompt, std::string_view summary) {
    std::string out(system_prompt);
    out += "\n\n[Earlier conversation summary]\n";
    out += summary;
    return out;
}

// A failure is only logged: the turn already has the summary in its prompt and can go on without
// the stored copy.
void store_compaction(db::Connection& db, std::string_view conversation_id,
                      std::string_view summary) {
    if (auto stored = db::record_compaction(db, conversation_id, summary); !stored) {
        core::warn("failed to store the compaction summary", stored.error());
    }
}

}  // namespace velmora::llm
