/*
 * Decides whether a mode may use the model, loads the settings behind that decision, and produces
 * the companion's line. The status computed from the settings is passed back in through the reply
 * request, where anything but "live" skips the model. The remembered context is built separately
 * and appended to the prompt, which travels as a single user message. Problems with the model end
 * in the fallback line, so a turn can go on without it.
 */
#include "modes/mode_provider.hpp"

#include <chrono>

#include "codex/auth_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/memory_reads.hpp"
#include "db/settings_store.hpp"
#include "keyring/secret_store.hpp"
#include "llm/chat_core.hpp"
#include "model/providers.hpp"
#include "model/qa_mode.hpp"

namespace velmora::modes {

bool mode_qa_enabled() {
    return model::is_qa_mode();
}

std::string mode_provider_status(const model::SettingsPayload& settings) {
    const auto provider = text::trim(settings.provider);
    const bool has_key = !text::trim(settings.api_key).empty();
    // Checked before the provider is looked at: even one that needs no key is limited without both
    // a model and a base URL.
    if (text::trim(settings.model).empty() || text::trim(settings.base_url).empty()) {
        return "limited";
    }
    // A custom compatible server may need no key, like the local ones.
    if (model::chat_runs_keyless(provider)) return "live";
    // A configured key settles the matter before the sign-in token is looked up, which avoids
    // needless access to the sign-in store.
    if (has_key) return "live";
    if (model::chat_reads_sign_in(provider)) {
        // After a dismissed keyring prompt, asking for the sign-in token would prompt again.
        if (keyring::prompt_dismissed()) return mode_qa_enabled() ? "live" : "limited";
        // A failed lookup and a blank token are treated alike. QA mode turns both into "live", but
        // just for providers that read a sign-in; others without a key remain limited.
        auto token = codex::load_codex_oauth_token();
        if (token && !text::trim(*token).empty()) return "live";
        return mode_qa_enabled() ? "live" : "limited";
    }
    return "limited";
}

Result<model::SettingsPayload> load_mode_provider(db::Connection& db) {
    // A dismissed keyring prompt leaves the games and lessons limited, not gone.
    auto stored = db::load_settings_with_chat_key(db, db::LockedKeys::read_as_absent);
    if (!stored) return fail(std::move(stored.error()));
    // The optional is handed over as it is, so the QA overrides also apply when no settings are
    // stored.
    if (mode_qa_enabled()) return model::apply_qa_overrides(std::move(*stored));
    // Two layers are unwrapped here: the result has succeeded, yet the optional inside may be
    // empty, which means nothing is stored and the defaults apply.
    return *stored ? std::move(**stored) : model::default_settings();
}

std::string build_companion_context(db::Connection& db) {
    // The three reads are independent, and a failed one is skipped just like an empty one, so a
    // fault in one kind of memory still leaves the others in the context.
    auto episodes = db::load_recent_episodes(db, 2);
    auto preferences = db::load_top_preferences(db, 2);
    auto facts = db::load_active_facts(db, 2);
    std::vector<std::string> lines;
    if (facts && !facts->empty()) {
        std::string line = "Facts: ";
        for (std::size_t i = 0; i < facts->size(); ++i) {
            // Separators go before each entry but the first, giving "Facts: pet = cat; city =
            // Oslo" with no trailing mark.
            if (i > 0) line += "; ";
            line += (*facts)[i].fact_key + " = " + (*facts)[i].fact_value;
        }
        lines.push_back(std::move(line));
    }
    if (preferences && !preferences->empty()) {
        std::string line = "Preferences: ";
        for (std::size_t i = 0; i < preferences->size(); ++i) {
            if (i > 0) line += "; ";
            line += (*preferences)[i].preference_key + " = " + (*preferences)[i].preference_value;
        }
        lines.push_back(std::move(line));
    }
    if (episodes && !episodes->empty()) {
        std::string line = "Recent moments: ";
        for (std::size_t i = 0; i < episodes->size(); ++i) {
            if (i > 0) line += " | ";
            line += (*episodes)[i].content;
        }
        lines.push_back(std::move(line));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line breaks stand between lines alone, so a missing section leaves no blank line and no
        // memory gives an empty string.
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::vector<model::ChatMessage> build_mode_prompt_message(std::string_view prompt) {
    model::ChatMessage message;
    message.id = "mode-runtime";
    message.conversation_id = "mode-runtime";
    message.role = "user";
    message.content = std::string(prompt);
    message.created_at = time::now_rfc3339();
    // A rough estimate of one token per four bytes, rounded down but at least 1: 10 bytes count as
    // 2, and 3 bytes as 1.
    message.token_count = std::max<int64_t>(1, static_cast<int64_t>(prompt.size() / 4));
    return {std::move(message)};
}

std::string clamp_mode_reply(std::string_view text) {
    // Collapsing comes first so that runs of white space do not use up the 420 characters.
    const std::string collapsed = text::collapse_white_space(text);
    return std::string(text::take_chars(collapsed, 420));
}

model::ModeFeedback generate_mode_reply(const ModeReplyRequest& request) {
    // Built before any work so that each early exit returns the same line; its empty last member
    // says that no model time was measured.
    const model::ModeFeedback fallback{std::string(request.fallback_text), "limited", std::nullopt};
    if (request.mode_status != "live") return fallback;
    // A steady clock keeps the measured duration right if the system time is adjusted during the
    // call.
    const auto started = std::chrono::steady_clock::now();
    std::string prompt(request.system_text);
    if (!text::trim(request.companion_context).empty()) {
        prompt += "\n\nContinuity to keep in mind:\n";
        prompt += request.companion_context;
    }
    const auto messages = build_mode_prompt_message(prompt);
    // Declared outside the try block because it is read afterwards, and it starts as a failure
    // until the chat call assigns a result.
    Result<llm::ChatTurnOutput> reply = fail("no reply");
    try {
        reply = llm::run_chat_completion(
            {request.app, request.scope, std::nullopt, messages, llm::Recall::none});
    } catch (...) {
        // A model failure is only the absence of a line here.
        return fallback;
    }
    if (!reply) return fallback;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The reply's memory block is dropped: a mode line never feeds memory.
    return {clamp_mode_reply(reply->reply), "live", static_cast<int64_t>(ms)};
}

}  // namespace velmora::modes
