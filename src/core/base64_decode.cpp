/*
 * Decodes Base64 text in two passes over a 256-entry table built at compile time. The first pass
 * checks every character and settles where the padding starts, then the length rules are applied,
 * and the second pass shifts the symbols into bytes. Thanks to that order the second pass can use
 * table values without testing for the not-a-symbol mark.
 */
#include "core/base64_decode.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace velmora::crypto {
namespace {

constexpr std::uint8_t not_a_symbol = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    // Zero is the value of "A", so entries left at zero would pass as symbols.
    table.fill(not_a_symbol);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto symbol_values = make_table();

std::string invalid_symbol(std::string_view what, std::string_view text, std::size_t offset) {
    return fmt::format("Invalid {} {}, offset {}.", what, static_cast<unsigned char>(text[offset]),
                       offset);
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
    const std::size_t first_pad = std::min(text.find('='), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool symbol = symbol_values[static_cast<unsigned char>(text[i])] != not_a_symbol;
        // Symbols before the padding, "=" from the padding on.
        if (i < first_pad ? !symbol : text[i] != '=')
            return fail(invalid_symbol("symbol", text, i));
    }
    const std::size_t symbols = first_pad;
    const std::size_t padding = text.size() - first_pad;
    if (symbols % 4 == 1) return fail(fmt::format("Invalid input length: {}", text.size()));
    // Six symbols need (4 - 2) % 4 = 2 pads; the outer % 4 turns the 4 of a full group into 0.
    if (padding != (4 - symbols % 4) % 4) return fail("Invalid padding");

    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Never cleared: old bits just shift out. "QQ" gives 16, then 1040 with 12 bits; 1040 >> 4
        // is 65, "A", leaving four zero bits.
        group = (group << 6) | symbol_values[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xff));
        }
    }
    // Leftover bits belong to no byte; a canonical text keeps them zero.
    if (bits > 0 && (group & ((1u << bits) - 1)) != 0) {
        return fail(invalid_symbol("last symbol", text, symbols - 1));
    }
    return out;
}

}  // namespace velmora::crypto
