/*
 * Cuts text into words at white space and can join the first few again; split_words returns views
 * into the caller's text, which must outlive them.
 */
#include "core/words.hpp"

#include "core/text.hpp"

namespace velmora::text {

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = text::next_code_point(text, pos);
        if (text::is_white_space(c)) {
            // npos means no word is open, so a run of spaces adds no empty words.
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, at - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    // A word that reaches the end of the text has met no space to close it.
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

std::string first_words(std::string_view text, std::size_t n) {
    std::string out;
    const auto words = split_words(text);
    for (std::size_t i = 0; i < words.size() && i < n; ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace velmora::text
