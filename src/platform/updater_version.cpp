/*
 * Parses version text into a SemanticVersion and puts two parsed versions in order. Parsing peels
 * the text from the right: build metadata after the first '+', then the pre-release after the
 * first '-', then exactly three dotted numbers. Comparison relies on what parsing has refused,
 * since a leading zero would upset its length test for numeric identifiers.
 */
#include "platform/updater_version.hpp"

#include <algorithm>
#include <charconv>

namespace velmora::platform {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// A numeric part: digits without a leading zero, within 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
    // from_chars reports a value beyond 64 bits as an error, so 18446744073709551616 is refused
    // rather than wrapped to 0.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Text without a dot, even empty text, gives one part, and "1..2" gives an empty middle part. The
// callers' checks refuse empty parts, which is how "1.0.0-" fails. The parts are views into the
// caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        auto dot = text.find('.');
        out.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = all_digits(a), b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros the longer number is the larger, so identifiers of any length
        // compare without overflow: "9" sorts before "10", which plain text order would reverse.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    const auto invalid = [&] { return fail("invalid version `" + std::string(text) + "`"); };
    SemanticVersion out;
    std::string_view rest = text;
    // The '+' is cut first because build metadata may itself contain '-': "1.0.0+a-b" has no
    // pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        const auto build = rest.substr(plus + 1);
        for (auto part : split_dots(build)) {
            if (!identifier_chars(part)) return invalid();
        }
        out.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split_dots(rest.substr(dash + 1))) {
            if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0'))
                return invalid();
            out.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split_dots(rest);
    if (core.size() != 3 || !read_number(core[0], out.major) || !read_number(core[1], out.minor) ||
        !read_number(core[2], out.patch)) {
        return invalid();
    }
    return out;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
               : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                            : std::strong_ordering::less;
    }
    const auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // With all shared identifiers equal, the shorter list sorts first: "1.0.0-beta" comes before
    // "1.0.0-beta.2".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace velmora::platform
