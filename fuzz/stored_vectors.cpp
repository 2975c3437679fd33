// Stored embedding texts: each read directly, and all lines of the input read together on the
// worker threads a cold memory read uses; both give the same vectors.

#include <cmath>
#include <string>
#include <vector>

#include "harness.hpp"
#include "memory/vector_parser.hpp"
#include "memory/vectors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace memory = velmora::memory;
    const auto text = velmora::fuzz::as_text(data, size);
    auto vector = memory::parse_embedding_text(text);
    velmora::fuzz::note("vector", vector ? (vector->empty() ? "empty" : "values") : "none");
    if (vector) {
        bool finite = true;
        for (float v : *vector) finite = finite && std::isfinite(v);
        // What is written for a vector reads back as the same vector.
        if (finite) {
            auto again = memory::parse_embedding_text(memory::embedding_to_json(*vector));
            VELMORA_FUZZ_CHECK(again.has_value() && *again == *vector);
        }
    }

    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    memory::VectorTextParser parser(2, 2);
    for (auto line : lines) parser.add(line);
    const auto results = parser.finish();
    VELMORA_FUZZ_CHECK(results.size() == lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto direct = memory::parse_vector(lines[i]);
        VELMORA_FUZZ_CHECK((direct != nullptr) == (results[i] != nullptr));
        if (direct) VELMORA_FUZZ_CHECK(*results[i] == *direct);
    }
    return 0;
}
