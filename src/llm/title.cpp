/*
 * Gives a new conversation its title, asking the model first and falling back to the start of the
 * message if the request fails. The background task checks that the title is still provisional
 * both before the request and in the rename, so a title chosen meanwhile is kept. The rename event
 * goes out only after the new title has been stored and read back.
 */
#include "llm/title.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "db/connection.hpp"
#include "db/conversations.hpp"
#include "llm/one_shot.hpp"

namespace velmora::llm {

namespace {

constexpr std::string_view untitled = "New Conversation";
constexpr std::string_view ellipsis = "\u2026";

std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string clean_generated_title(std::string_view raw) {
    std::string_view title = text::trim(raw);
    // Double quotes go first, so "'Trip'" loses both layers and becomes Trip.
    title = strip_char(title, '"');
    title = strip_char(title, '\'');
    if (title.empty()) return std::string(untitled);
    if (title.size() < 61) return std::string(title);
    // 57 bytes plus the 3 of the ellipsis in UTF-8 make the limit of 60. If byte 57 continues a
    // character begun at 56, the cut moves back to 56 and the character is dropped whole.
    std::size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    return std::string(title.substr(0, cut)) + std::string(ellipsis);
}

std::string fallback_conversation_title(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) return std::string(untitled);
    std::string title(text::take_chars(trimmed, 40));
    // The ellipsis comes on top of the 40 characters, so a 45-character message gives a title of
    // 41.
    if (text::char_count(trimmed) > 40) title += ellipsis;
    return title;
}

Result<std::string> request_conversation_title(const model::SettingsPayload& settings,
                                               std::string_view message) {
    auto reply = request_one_shot(settings, title_prompt, message);
    if (!reply) return fail(reply.error());
    return clean_generated_title(*reply);
}

void generate_conversation_title(host::AppHandle& app, const db::Opener& opener,
                                 std::string conversation_id, std::string message,
                                 model::SettingsPayload settings) {
    // The task's one connection; it holds no transaction while the model answers.
    auto db = opener.open();
    if (!db) return;
    {
        // The first message's own title is a stand-in until this task's title replaces it.
        auto provisional = db::session_title_is_provisional(*db, conversation_id);
        // A failed lookup does not stop the task, since the rename below tests the same condition
        // again.
        if (provisional && !*provisional) return;
    }
    auto generated = request_conversation_title(settings, message);
    const std::string title =
        generated ? std::move(*generated) : fallback_conversation_title(message);

    auto wrote = db::rename_session_if_provisional(*db, conversation_id, title);
    if (!wrote || !*wrote) return;
    auto read_back = db::load_session_title(*db, conversation_id);
    if (!read_back || !*read_back) return;
    const std::string stored = std::move(**read_back);
    app.emit("conversation-renamed",
             json::OrderedJson{{"conversationId", conversation_id}, {"title", stored}});
}

}  // namespace velmora::llm
