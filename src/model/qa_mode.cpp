/*
 * Decides from the environment whether smoke-test mode is on, and forces the settings that this
 * mode needs.
 */
#include "model/qa_mode.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace velmora::model {

bool is_qa_mode() {
    const char* value = std::getenv("VELMORA_QA_MODE");
    if (value == nullptr) return false;
    const std::string_view text(value);
    // The match is exact, so "True", "on" or "1 " leave the mode off.
    return text == "1" || text == "yes" || text == "YES" || text == "true" || text == "TRUE";
}

model::SettingsPayload apply_qa_overrides(std::optional<model::SettingsPayload> settings) {
    model::SettingsPayload out = settings ? std::move(*settings) : model::default_settings();
    out.setup_complete = true;
    out.provider = qa_provider;
    out.base_url = qa_base_url;
    out.model = qa_model;
    out.auto_play = false;
    out.memory_enabled = true;
    // A name of only whitespace counts as missing; other saved members not set above are kept.
    if (text::trim(out.companion_name).empty()) {
        out.companion_name = model::default_settings().companion_name;
    }
    return out;
}

}  // namespace velmora::model
