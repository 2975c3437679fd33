// The Codex program's device-login output, line by line as its output reader hands the lines
// over: the sign-in address and the one-time code the page shows.

#include <string>

#include "codex/device_login.hpp"
#include "harness.hpp"

namespace {

namespace codex = velmora::codex;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    codex::LoginScan scan;
    int pairs = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        // Terminal escapes never reach the page.
        VELMORA_FUZZ_CHECK(codex::strip_ansi_escapes(line).find('\x1b') == std::string::npos);
        if (auto found = scan.feed(line)) {
            ++pairs;
            velmora::fuzz::note("pair", codex::may_open_login_url(found->url) ? "own" : "other");
            VELMORA_FUZZ_CHECK(found->code.size() >= 6 && found->code.size() <= 12);
            VELMORA_FUZZ_CHECK(found->code.find('-') != std::string::npos);
            VELMORA_FUZZ_CHECK(!found->url.empty());
        }
        start = end + 1;
    }
    // The pair is handed over once at most.
    VELMORA_FUZZ_CHECK(pairs <= 1);
    velmora::fuzz::note("pairs", pairs == 0 ? "none" : "one");
    return 0;
}
