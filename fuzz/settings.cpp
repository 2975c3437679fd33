// The settings decoder: a stored or posted settings text read through the bounded parser, and
// the two chain texts the speech settings hold.

#include <string>

#include "core/strict_reader.hpp"
#include "harness.hpp"
#include "model/settings.hpp"

namespace {

namespace json = velmora::json;
namespace model = velmora::model;

void settings_record(std::string_view text) {
    auto value = json::parse_bounded(text);
    if (!value) {
        velmora::fuzz::note("parse", value);
        return;
    }
    auto settings = model::settings_from_json(*value);
    velmora::fuzz::note("settings", settings);
    if (!settings) return;
    // What is saved reads back as the same record.
    std::string written;
    model::write_settings_json(*settings, written);
    auto reread = json::parse_bounded(written);
    VELMORA_FUZZ_CHECK(reread.has_value());
    auto again = model::settings_from_json(*reread);
    VELMORA_FUZZ_CHECK(again.has_value());
    VELMORA_FUZZ_CHECK(*again == *settings);
    auto exported = model::settings_from_json(model::settings_to_json_value(*settings));
    VELMORA_FUZZ_CHECK(exported.has_value() && *exported == *settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    settings_record(text);
    velmora::fuzz::note("tts", model::parse_tts_chain(text));
    velmora::fuzz::note("stt", model::parse_stt_chain(text));
    return 0;
}
