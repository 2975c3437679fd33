/*
 * Writes embeddings as JSON text, reads them back and scores two of them by cosine. The reader
 * moves one pointer over the text from left to right, without a JSON document, and gives up at the
 * first character that does not fit. Scores rest on float sums taken in index order, so a stored
 * sum of squares has to come from `sum_of_squares` for both forms of `cosine_similarity` to agree.
 */
#include "memory/vectors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace velmora::memory {

namespace {

// The four white space characters of JSON, whatever the locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Ends at 1e22, the last power of ten a double holds exactly; the limits of -22 and 22 in
// `read_number` keep the index within this table.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads the JSON number at `p` into the double std::from_chars gives for it, moving `p` past
// it; false when there is none. Short numbers, as every written vector holds, take the exact
// fast path: a mantissa below 2^53 times or over an exactly representable power of ten is one
// correctly rounded operation. Anything longer goes to std::from_chars.
bool read_number(const char*& p, const char* end, double& out) {
    const char* const start = p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    if (p >= end) return false;
    // The number is gathered as mantissa × 10^exponent: "-12.50e1" gives mantissa 1250 and
    // exponent -2 + 1 = -1, so 1250 / 10 = 125, then the sign.
    uint64_t mantissa = 0;
    int digits = 0;
    int exponent = 0;
    bool exact = true;
    auto take = [&](char c) {
        if (mantissa == 0 && c == '0') return;  // a leading zero adds no digit
        // Nineteen digits always fit in 64 bits, a twentieth may not.
        if (digits == 19) {
            exact = false;
            return;
        }
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        ++digits;
    };
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller then
    // rejects the 1.
    if (*p == '0') {
        ++p;
    } else if (is_digit(*p)) {
        while (p < end && is_digit(*p)) take(*p++);
    } else {
        return false;
    }
    if (p < end && *p == '.') {
        ++p;
        const char* const fraction = p;
        while (p < end && is_digit(*p)) {
            take(*p++);
            // Counts zeros that `take` skips too: 0.001 has mantissa 1 and exponent -3.
            --exponent;
        }
        if (p == fraction) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative_exponent = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* const power = p;
        int value = 0;
        while (p < end && is_digit(*p)) {
            // Keeps `value` below a million so that it cannot overflow, while the remaining digits
            // are still passed over.
            if (value < 100000) {
                value = value * 10 + (*p - '0');
            } else {
                exact = false;  // far beyond any fast-path power
            }
            ++p;
        }
        if (p == power) return false;
        exponent += negative_exponent ? -value : value;
    }
    if (exact && mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        double value = static_cast<double>(mantissa);
        // Divides for a negative exponent, since 0.1 and its powers are not exact in binary and
        // multiplying would round twice.
        value = exponent < 0 ? value / exact_powers_of_ten[-exponent]
                             : value * exact_powers_of_ten[exponent];
        out = negative ? -value : value;
        return true;
    }
    // Reads again from the sign. The form is already checked, so what fails here is a number
    // outside a double's range, such as 1e999.
    const auto [ptr, ec] = std::from_chars(start, p, out);
    return ec == std::errc{} && ptr == p;
}

}  // namespace

// A vector with a non-finite value gives text that `parse_embedding_text` rejects, because of its
// null.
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
        // 3 becomes "3.0", while "1e+20" stays as it is.
        if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
    }
    out += ']';
    return out;
}

std::optional<std::vector<float>> parse_embedding_text(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    auto skip_space = [&] {
        while (p < end && is_space(*p)) ++p;
    };
    skip_space();
    if (p >= end || *p != '[') return std::nullopt;
    ++p;
    std::vector<float> values;
    // One allocation of the exact size; counting is far cheaper than the parse.
    values.reserve(static_cast<std::size_t>(std::count(p, end, ',')) + 1);
    skip_space();
    if (p < end && *p == ']') {
        ++p;
    } else {
        while (true) {
            skip_space();
            double value = 0.0;
            if (!read_number(p, end, value)) return std::nullopt;
            // A value such as 1e39 fits a double but not a float and becomes infinite here;
            // `parse_vector` turns such vectors away.
            values.push_back(static_cast<float>(value));
            skip_space();
            if (p >= end) return std::nullopt;
            // A number has to follow, so "[1,]" is rejected on the next round.
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != ']') return std::nullopt;
            ++p;
            break;
        }
    }
    skip_space();
    if (p != end) return std::nullopt;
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
    // Without this a zero vector would divide by zero and give NaN.
    if (query_squares == 0.0f || stored_squares == 0.0f) return 0.0f;
    // Two roots instead of the root of the product: squares of 1e30 each would multiply past a
    // float's range. Rounding can carry equal vectors slightly above 1, hence the clamp.
    return std::clamp(dot / (std::sqrt(query_squares) * std::sqrt(stored_squares)), -1.0f, 1.0f);
}

float cosine_similarity(std::span<const float> query, std::span<const float> stored) {
    if (query.empty() || query.size() != stored.size()) return 0.0f;
    return cosine_similarity(query, sum_of_squares(query), stored, sum_of_squares(stored));
}

}  // namespace velmora::memory
