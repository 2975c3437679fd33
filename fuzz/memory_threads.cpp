// The unresolved threads of the stored relationship state: a JSON list of texts in a column.

#include <string>

#include "core/json.hpp"
#include "db/memory_reads.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    const auto threads = velmora::db::parse_unresolved_threads(text);
    velmora::fuzz::note("threads", threads.empty() ? "none" : "some");
    // The list as it is written back reads as the same list.
    const std::string written = velmora::json::dump(velmora::json::Json(threads));
    VELMORA_FUZZ_CHECK(velmora::db::parse_unresolved_threads(written) == threads);
    return 0;
}
