// The readers of provider reply bodies: chat completions, the Anthropic messages reply,
// embeddings, the model list, the Responses API reply, and the strict parser below them all.

#include <cmath>
#include <string>

#include "core/strict_reader.hpp"
#include "harness.hpp"
#include "llm/connection_commands.hpp"
#include "llm/wire.hpp"
#include "responses/responses_api.hpp"

namespace {

namespace json = velmora::json;
namespace llm = velmora::llm;

void reply_text(std::string_view where, const velmora::Result<std::string>& reply) {
    velmora::fuzz::note(where, reply);
    // A reply text is trimmed and never empty.
    VELMORA_FUZZ_CHECK(!reply || !reply->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = velmora::fuzz::as_text(data, size);

    auto doc = json::parse_strict(body);
    velmora::fuzz::note("strict", doc);
    if (doc && !doc->duplicates.empty()) velmora::fuzz::note("strict", "duplicates");

    reply_text("chat", llm::read_chat_completion_reply(body));
    reply_text("anthropic", llm::read_anthropic_reply(body));

    auto embedding = llm::read_embedding_reply(body);
    velmora::fuzz::note("embedding", embedding);
    if (embedding) {
        for (float x : *embedding) VELMORA_FUZZ_CHECK(!std::isnan(x));
    }

    velmora::fuzz::note("models", llm::read_models_reply(body));

    auto responses = velmora::responses::parse_responses_response(body);
    velmora::fuzz::note("responses", responses);
    if (responses) velmora::responses::find_output_text(responses->output);
    return 0;
}
