/*
 * Ranks chat messages by simple additive rules on role, attachments, length and wording, and turns
 * messages into short labelled text. Selection scores each message on its own, sorts the positive
 * scores, and returns indices into the caller's vector, so they hold only while that vector keeps
 * its order. The fallback summary does no scoring: it takes messages from the front of the list.
 * Nothing here keeps state between calls.
 */
#include "memory/salience.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.hpp"

namespace velmora::memory {

namespace {

// Entries must be lower case, since they are searched for in lowered text; they also match inside
// longer words, as "plan" does in "explanation".
constexpr std::array<std::string_view, 23> salience_keywords = {
    "remember", "important", "promise",   "boundary",  "afraid",    "anxious",
    "stressed", "love",      "hurt",      "upset",     "grateful",  "decided",
    "plan",     "tomorrow",  "later",     "next week", "don't",     "do not",
    "never",    "always",    "my family", "my job",    "my partner"};

std::string_view transcript_label(std::string_view role) {
    if (role == "user") return "User";
    if (role == "assistant") return "Companion";
    if (role == "system") return "System";
    return "Message";
}

}  // namespace

std::string format_transcript_line(const model::ChatMessage& message) {
    std::string line(transcript_label(message.role));
    line += ": ";
    line += text::take_chars(message.content, 400);
    return line;
}

int32_t score_message_salience(const model::ChatMessage& message) {
    const std::string_view trimmed = text::trim(message.content);
    // Blank text ends the scoring here, so a message with only attachments gets 0 and is not
    // selected by itself.
    if (trimmed.empty()) return 0;
    int32_t score = 0;
    if (message.role == "user") score += 2;
    if (!message.attachments.empty()) score += 3;
    // Sizes are in bytes, so non-ASCII text reaches these steps with fewer characters.
    if (trimmed.size() >= 501) {
        score += 3;
    } else if (trimmed.size() >= 221) {
        score += 2;
    }
    const std::string lowered = text::unicode_lower(trimmed);
    // Keywords count once however many match: a short user message "Can we plan this?" gets 2 + 3
    // + 1 = 6.
    for (std::string_view keyword : salience_keywords) {
        if (lowered.find(keyword) != std::string::npos) {
            score += 3;
            break;
        }
    }
    if (lowered.find('?') != std::string::npos) score += 1;
    return score;
}

std::set<std::size_t> select_salient_messages(const std::vector<model::ChatMessage>& messages,
                                              std::size_t n) {
    struct ScoredMessage {
        std::size_t index;
        int32_t score;
    };
    std::vector<ScoredMessage> scored;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const int32_t score = score_message_salience(messages[i]);
        if (score > 0) scored.push_back({i, score});
    }
    std::sort(scored.begin(), scored.end(), [](const ScoredMessage& a, const ScoredMessage& b) {
        if (a.score != b.score) return a.score > b.score;
        // On equal scores the later message wins, which also makes the order independent of the
        // unstable sort.
        return a.index > b.index;
    });
    std::set<std::size_t> picked;
    for (std::size_t k = 0; k < scored.size() && k < n; ++k) {
        const std::size_t i = scored[k].index;
        picked.insert(i);
        // Replies don't count towards `n`, so up to 2n indices can come back; the set merges a
        // reply that was also picked by score.
        if (i + 1 < messages.size() && messages[i + 1].role == "assistant") picked.insert(i + 1);
    }
    return picked;
}

std::string summarize_earlier_context(const std::optional<std::string>& previous_summary,
                                      const std::vector<model::ChatMessage>& messages) {
    std::vector<std::string> lines;
    if (previous_summary) {
        const std::string_view trimmed = text::trim(*previous_summary);
        if (!trimmed.empty()) lines.emplace_back(trimmed);
    }
    for (std::size_t i = 0; i < messages.size() && i < 3; ++i) {
        std::string line = "\u2022 ";
        // Every role but "user" is labelled "Companion" here, unlike in the transcript lines.
        line += messages[i].role == "user" ? "User" : "Companion";
        line += ": ";
        line += text::take_chars(messages[i].content, 160);
        lines.push_back(std::move(line));
    }
    if (lines.empty()) return "\u2022 Earlier conversation context summarized.";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace velmora::memory
