// The Codex program's output: its app-server's JSON-RPC lines with our answers to its requests,
// and the event lines of a one-shot run.

#include "codex/app_server.hpp"
#include "codex/exec_run.hpp"
#include "core/json.hpp"
#include "harness.hpp"

namespace {

namespace codex = velmora::codex;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto message = codex::read_server_message(text.substr(start, end - start))) {
            VELMORA_FUZZ_CHECK(message->is_object());
            auto answer = codex::answer_server_request(*message);
            velmora::fuzz::note("answer", answer ? "ok" : "none");
            if (answer) (void)velmora::json::dump(*answer);
        } else {
            velmora::fuzz::note("line", "skipped");
        }
        start = end + 1;
    }
    velmora::fuzz::note("exec", codex::read_exec_output(text, "", 0, std::nullopt));
    velmora::fuzz::note("exec failed", codex::read_exec_output("", text, 1, "thread"));
    return 0;
}
