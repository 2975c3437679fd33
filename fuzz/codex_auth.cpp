// The Codex program's credential file, `auth.json`, and the token read out of it.

#include "codex/auth_file.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    auto file = velmora::codex::parse_auth_text(text);
    velmora::fuzz::note("file", file);
    if (file) velmora::fuzz::note("token", velmora::codex::codex_token_of(*file));
    return 0;
}
