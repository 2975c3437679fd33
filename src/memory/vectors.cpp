#include "memory/vectors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora::memory {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the JSON number at the start of `s`, 0 when there is none.
std::size_t json_number_length(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size()) return 0;
    if (s[i] == '0') {
        ++i;
    } else if (is_digit(s[i])) {
        while (i < s.size() && is_digit(s[i])) ++i;
    } else {
        return 0;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return 0;
    }
    return i;
}

}  // namespace

std::string embedding_to_json(std::span<const float> vector) {
    std::string out = "[";
    out.reserve(vector.size() * 12 + 2);
    char buffer[32];
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (i > 0) out += ',';
        const float value = vector[i];
        if (!std::isfinite(value)) {
            out += "null";
            continue;
        }
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        const std::string_view written(buffer, static_cast<std::size_t>(end - buffer));
        out += written;
        if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
    }
    out += ']';
    return out;
}

std::optional<std::vector<float>> parse_embedding_text(std::string_view text) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_space(text[i])) ++i;
    };
    skip_space();
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    ++i;
    std::vector<float> values;
    values.reserve(text.size() / 10);
    skip_space();
    if (i < text.size() && text[i] == ']') {
        ++i;
    } else {
        while (true) {
            skip_space();
            const std::size_t length = json_number_length(text.substr(i));
            if (length == 0) return std::nullopt;
            double value = 0.0;
            const char* first = text.data() + i;
            const auto [ptr, ec] = std::from_chars(first, first + length, value);
            if (ec != std::errc{} || ptr != first + length) return std::nullopt;
            values.push_back(static_cast<float>(value));
            i += length;
            skip_space();
            if (i >= text.size()) return std::nullopt;
            if (text[i] == ',') {
                ++i;
                continue;
            }
            if (text[i] != ']') return std::nullopt;
            ++i;
            break;
        }
    }
    skip_space();
    if (i != text.size()) return std::nullopt;
    return values;
}

float sum_of_squares(std::span<const float> v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    return sum;
}

float cosine_similarity(std::span<const float> query, float query_squares,
                        std::span<const float> stored, float stored_squares) {
    if (query.empty() || query.size() != stored.size()) return 0.0f;
    float dot = 0.0f;
    for (std::size_t i = 0; i < query.size(); ++i) dot += query[i] * stored[i];
    if (query_squares == 0.0f || stored_squares == 0.0f) return 0.0f;
    return std::clamp(dot / (std::sqrt(query_squares) * std::sqrt(stored_squares)), -1.0f, 1.0f);
}

float cosine_similarity(std::span<const float> query, std::span<const float> stored) {
    if (query.empty() || query.size() != stored.size()) return 0.0f;
    return cosine_similarity(query, sum_of_squares(query), stored, sum_of_squares(stored));
}

SimilarityMap score_vector_similarity(
    std::span<const float> query,
    const std::vector<std::pair<std::string, std::vector<float>>>& stored) {
    SimilarityMap map;
    const float query_squares = sum_of_squares(query);
    for (const auto& [source_id, vector] : stored) {
        map[source_id] = cosine_similarity(query, query_squares, vector, sum_of_squares(vector));
    }
    return map;
}

}  // namespace velmora::memory
