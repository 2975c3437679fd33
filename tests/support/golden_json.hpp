#pragma once

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// A transcript as a golden file holds it: ids and times, which differ on every run, replaced
// by placeholders; key order kept, since the file pins it.
inline nlohmann::ordered_json golden_normalised(const nlohmann::ordered_json& value) {
    static const std::regex uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    static const std::regex time(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (std::regex_match(text, uuid)) return "<id>";
        if (std::regex_match(text, time)) return "<time>";
        return value;
    }
    if (!value.is_structured()) return value;
    nlohmann::ordered_json out = value;
    for (auto it = out.begin(); it != out.end(); ++it) *it = golden_normalised(*it);
    return out;
}

}  // namespace velmora::testing
