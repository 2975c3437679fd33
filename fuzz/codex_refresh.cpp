// The identity provider's reply to a token renewal, written into a credential file the way the
// renewal writes it back to disk.

#include <string>

#include "codex/auth_file.hpp"
#include "codex/token_refresh.hpp"
#include "core/json.hpp"
#include "harness.hpp"

namespace {

namespace codex = velmora::codex;
using velmora::json::Json;

const Json stored_file = {
    {"OPENAI_API_KEY", nullptr},
    {"tokens", {{"access_token", "old"}, {"refresh_token", "r1"}, {"id_token", "i"}}},
    {"last_refresh", "2026-01-01T00:00:00Z"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = velmora::fuzz::as_text(data, size);
    Json file = stored_file;
    auto renewed = codex::apply_refresh_reply(file, reply, 1'700'000'000'000);
    velmora::fuzz::note("renewal", renewed);
    if (!renewed) return 0;
    // What is written reads back, with the new token where the Codex program looks for it.
    auto reread = codex::parse_auth_text(renewed->file_text);
    VELMORA_FUZZ_CHECK(reread.has_value());
    VELMORA_FUZZ_CHECK(*reread == file);
    const auto& tokens = (*reread)["tokens"];
    VELMORA_FUZZ_CHECK(tokens["access_token"] == renewed->access_token);
    VELMORA_FUZZ_CHECK(tokens["refresh_token"].is_string());
    VELMORA_FUZZ_CHECK(tokens["expires_at"].is_number_integer());
    VELMORA_FUZZ_CHECK(tokens["id_token"] == "i");
    return 0;
}
