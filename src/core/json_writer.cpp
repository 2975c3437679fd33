#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace velmora::json {
namespace {

constexpr std::uint8_t utf8_accept = 0;
constexpr std::uint8_t utf8_reject = 1;

// The byte classes and state transitions of the UTF-8 decoder dump() uses (Hoehrmann's DFA);
// the replacement it makes depends on the exact byte at which a sequence is refused.
constexpr std::array<std::uint8_t, 400> utf8_table = {
    // clang-format off
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00..1F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20..3F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40..5F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60..7F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,  // 80..9F
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // A0..BF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // C0..DF
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // E0..FF
    0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,
    1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,
    1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,
    1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // clang-format on
};

// Only the state matters here: the bytes of a completed sequence are copied as they are.
std::uint8_t decode(std::uint8_t& state, std::uint8_t byte) {
    state = utf8_table[256u + state * 16u + utf8_table[byte]];
    return state;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The escape of a byte below 0x80, or empty when it stands for itself.
std::string_view escape_of(unsigned char c) {
    static constexpr std::array<std::string_view, 32> controls = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
    };
    if (c < 0x20) return controls[c];
    if (c == '"') return "\\\"";
    if (c == '\\') return "\\\\";
    return {};
}

// From the first byte that is not plain ASCII on, the way dump() walks a string: bytes of a
// sequence are held until it completes; a refused sequence becomes one U+FFFD, and the byte
// that refused it is read again unless it began the sequence.
void append_from(std::string& out, std::string_view text, std::size_t i) {
    std::uint8_t state = utf8_accept;
    std::size_t pending = 0;  // bytes of the unfinished sequence
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (state == utf8_accept && byte < 0x80) {
            const auto escape = escape_of(byte);
            if (escape.empty()) {
                out += static_cast<char>(byte);
            } else {
                out += escape;
            }
            continue;
        }
        switch (decode(state, byte)) {
            case utf8_accept:
                out.append(text.substr(i - pending, pending + 1));
                pending = 0;
                break;
            case utf8_reject:
                if (pending > 0) --i;
                out += replacement;
                pending = 0;
                state = utf8_accept;
                break;
            default:
                ++pending;
                break;
        }
    }
    if (state != utf8_accept) out += replacement;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    // Runs of bytes that stand for themselves go in one append.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            out.append(text.substr(start, i - start));
            append_from(out, text, i);
            out += '"';
            return;
        }
        const auto escape = escape_of(c);
        if (!escape.empty()) {
            out.append(text.substr(start, i - start));
            out += escape;
            start = i + 1;
        }
    }
    out.append(text.substr(start));
    out += '"';
}

void append_integer(std::string& out, int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void append_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The library's own shortest-digits routine: its layout ("1e-07", "1e+21", "0.0") is the
    // one every other answer has.
    std::array<char, 64> buffer;
    const char* end =
        nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

}  // namespace velmora::json
