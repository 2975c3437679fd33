#pragma once

// Embedding vectors as `memory_vectors` stores them (compact JSON array text) and their cosine
// similarity.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text_hash.hpp"

namespace velmora::memory {

// source id -> cosine similarity with the query; looked up by a view without a copy
using SimilarityMap = std::unordered_map<std::string, float, core::TextHash, std::equal_to<>>;

// "[0.5,-1.0,2.25]": each value in its shortest round-trip form, whole values keeping ".0",
// non-finite values as null.
std::string embedding_to_json(std::span<const float> vector);

// A stored vector text: one JSON array of numbers with optional white space. Anything else
// (not an array, null or any other non-number element, a number out of range) is none. Read
// directly from the text: building a JSON document per row costs far more than the scoring.
std::optional<std::vector<float>> parse_embedding_text(std::string_view text);

// Σ v², summed in order in single precision.
float sum_of_squares(std::span<const float> v);

// In single precision, clamped to [-1, 1]; 0 for an empty query, a length mismatch or a zero
// vector.
float cosine_similarity(std::span<const float> query, std::span<const float> stored);
// The same with Σ v² of the stored vector given, as cached vectors keep it; equal to the above.
float cosine_similarity(std::span<const float> query, float query_squares,
                        std::span<const float> stored, float stored_squares);

}  // namespace velmora::memory
