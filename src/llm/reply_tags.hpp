#pragma once

// The tagged sections a model's reply may carry.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::llm {

// The reply without its `<think>` sections, trimmed.
std::string strip_think_tags(std::string_view reply);

struct MemoryExtraction {
    std::string visible;
    std::optional<std::string> memory_block;
};

// Cuts every `<memory>` block out of the reply; hands back the first block's content.
MemoryExtraction extract_memory_block(std::string_view reply);

}  // namespace velmora::llm
