/*
 * Reads JSON text strictly, with one recursive parser that hands what it finds to a builder: one
 * keeps nodes with byte offsets, the other plain values and, on request, an index of repeated
 * keys. A parse starts at a SourceText, which also turns an offset into the line and column of a
 * message. A failing step records the error and passes false up to the entry point. Two lighter
 * walks share the scanner but build no tree: one lists the spans of a top-level object's members,
 * the other only tests validity. The index is filled during a parse and queried afterwards by JSON
 * pointer.
 */
#include "core/strict_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"

namespace velmora::json {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_sequence_length(std::string_view text) {
    // Bytes are compared unsigned, since a plain char above 0x7F may be negative. The text must
    // not be empty: byte(0) is read before any length check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Bounds for the second byte alone; some lead bytes narrow them. After E0 it must be A0 or
    // more, or the value would fit two bytes; after ED at most 9F, because ED A0 80 is the
    // surrogate U+D800; after F4 at most 8F, because F4 8F BF BF is U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte (80 to BF), C0 and C1, which could only begin overlong forms,
        // and F5 and up. ASCII lands here too, so the caller handles it first.
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// The line (counted from 1) that holds the byte at `offset`, and the offset that line starts at.
struct TextLine {
    std::size_t number;
    std::size_t start;
};

TextLine line_at(std::string_view text, std::size_t offset) {
    TextLine line{1, 0};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') line = {line.number + 1, i + 1};
    }
    return line;
}

std::string too_deep_message() {
    return fmt::format("JSON nests deeper than {} levels", max_nesting_depth);
}

// What the parser makes of a text: nodes with their offsets (records and their messages), or
// plain values for outside text, whose repeated members are noted when asked.
class NodeBuild {
  public:
    using Node = TextNode;

    // Offsets are inclusive at both ends: `end` is the last byte of the value, the closing quote
    // for a string.
    void scalar(Node& node, Json value, std::size_t start, std::size_t end) {
        node.scalar = std::move(value);
        node.start = start;
        node.end = end;
    }
    void open(Node& node, bool object, std::size_t start) {
        node.kind = object ? TextNode::Kind::object : TextNode::Kind::array;
        node.start = start;
    }
    void key(const Node&, std::string_view) {}
    void item(Node& array, Node&& item) { array.items.push_back(std::move(item)); }
    // Repeated keys all stay, in document order; a later lookup picks the last. key_ends runs
    // parallel to members, so both must grow together.
    void member(Node& object, std::string&& key, std::size_t key_end, Node&& value) {
        object.members.emplace_back(std::move(key), std::move(value));
        object.key_ends.push_back(key_end);
    }
    void close(Node& node, std::size_t end) { node.end = end; }
};

class ValueBuild {
  public:
    using Node = Json;

    explicit ValueBuild(DuplicateIndex* duplicates) : m_duplicates(duplicates) {}

    void scalar(Node& node, Json value, std::size_t, std::size_t) { node = std::move(value); }
    void open(Node& node, bool object, std::size_t) {
        node = object ? Json::object() : Json::array();
        if (m_duplicates == nullptr) return;
        // Containers are numbered in document order; the index finds each by its parent and
        // its key or element number.
        const std::size_t id = m_next_id++;
        // The outermost container has id 0, where DuplicateIndex::contains() starts. For
        // {"a":[{}]} the root is 0, the list is 1 under (0, a) and the inner object is 2 under (1,
        // 0).
        if (!m_frames.empty()) {
            const auto& parent = m_frames.back();
            m_duplicates->add_container(
                parent.id, parent.array ? std::to_string(parent.items) : parent.key, id);
        }
        // Pushed only after the parent was read from back(); from here until close() this
        // container is the innermost, apart from those opened inside it.
        m_frames.push_back({!object, id, 0, {}});
    }
    // A repeat is noted when its key is read, before any repeat inside its value.
    void key(const Node& object, std::string_view key) {
        if (m_duplicates == nullptr) return;
        // Kept for a container that may follow as this key's value: its open() runs before
        // member() does.
        m_frames.back().key = key;
        // The object holds just the members completed before this key, so a hit means a repeat.
        if (object.contains(key)) m_duplicates->add_duplicate(m_frames.back().id, std::string(key));
    }
    void item(Node& array, Node&& item) {
        array.get_ref<Json::array_t&>().push_back(std::move(item));
        // Counted after the element is stored, so while an element is being read `items` is its
        // own index.
        if (m_duplicates != nullptr) ++m_frames.back().items;
    }
    void member(Node& object, std::string&& key, std::size_t, Node&& value) {
        // A repeated member keeps its last value.
        object.get_ref<Json::object_t&>().insert_or_assign(std::move(key), std::move(value));
    }
    void close(Node&, std::size_t) {
        if (m_duplicates != nullptr) m_frames.pop_back();
    }

  private:
    struct Frame {
        bool array = false;
        std::size_t id = 0;
        std::size_t items = 0;
        std::string key;
    };
    DuplicateIndex* m_duplicates;
    std::vector<Frame> m_frames;
    std::size_t m_next_id = 0;
};

// Recursive descent; the depth bound keeps the recursion short.
template <class Build>
class Parser {
  public:
    using Node = typename Build::Node;

    // Keeps references and a view only: owner, text and builder must outlive the parser.
    Parser(const SourceText& owner, std::string_view text, Build& build)
        : m_owner(owner), m_text(text), m_build(build) {}

    // Answers one whole value with nothing but whitespace after it; the text 1 2 fails at the 2.
    Result<Node> document() {
        Node node;
        if (!value(node, 0)) return fail(std::move(m_error));
        skip_ws();
        if (m_pos < m_text.size()) return fail(m_owner.located("trailing characters", m_pos));
        return node;
    }

    // The members of a top-level object, each value skimmed to its end without being read.
    std::optional<std::vector<MemberSpan>> top_level_members() {
        std::vector<MemberSpan> out;
        skip_ws();
        if (m_pos >= m_text.size() || m_text[m_pos] != '{') return std::nullopt;
        ++m_pos;
        skip_ws();
        // An empty object answers an empty list; nullopt is kept for text that is not an object or
        // is malformed.
        if (m_pos < m_text.size() && m_text[m_pos] == '}') return out;
        while (true) {
            skip_ws();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') return std::nullopt;
            MemberSpan member;
            if (!string(member.key)) return std::nullopt;
            skip_ws();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') return std::nullopt;
            ++m_pos;
            skip_ws();
            member.start = m_pos;
            if (!skim_value()) return std::nullopt;
            // One past the value's last byte, unlike the inclusive end of a node: in {"a": 12 }
            // the span is 6 to 8.
            member.end = m_pos;
            out.push_back(std::move(member));
            skip_ws();
            if (m_pos >= m_text.size()) return std::nullopt;
            if (m_text[m_pos] == '}') return out;
            if (m_text[m_pos] != ',') return std::nullopt;
            ++m_pos;
        }
    }

    // Whether the text is one value, at any depth: walked with a stack of the open containers
    // instead of recursion, and nothing kept.
    bool accept() {
        // One bracket per open container: memory grows with the depth here, the call stack does
        // not.
        std::vector<char> open;
        Node scalar;
        while (true) {
            // At a value.
            skip_ws();
            if (m_pos >= m_text.size()) return false;
            const char c = m_text[m_pos];
            if (c == '{' || c == '[') {
                ++m_pos;
                skip_ws();
                // A container with content is pushed and its first value read next, an object's
                // key being consumed before it. An empty one is stepped over and counts as a
                // finished value.
                if (m_pos >= m_text.size() || m_text[m_pos] != (c == '{' ? '}' : ']')) {
                    open.push_back(c);
                    if (c == '{' && !member_key()) return false;
                    continue;
                }
                ++m_pos;
            } else if (c == '"') {
                std::string ignored;
                if (!string(ignored)) return false;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!number(scalar)) return false;
            } else if (!literal(scalar)) {
                return false;
            }
            // After a value: close what ends here, then go on to the next member or element.
            while (true) {
                skip_ws();
                if (open.empty()) return m_pos == m_text.size();
                if (m_pos >= m_text.size()) return false;
                const char next = m_text[m_pos++];
                if (next == (open.back() == '{' ? '}' : ']')) {
                    // The closed container is itself a finished value of the one around it, so the
                    // loop goes round again: in [[1]] both closing brackets are taken here.
                    open.pop_back();
                    continue;
                }
                if (next != ',') return false;
                skip_ws();
                if (open.back() == '{' && !member_key()) return false;
                // After a comma a value must come, so [1,] fails when literal() meets the bracket.
                break;
            }
        }
    }

  private:
    // A key and its colon, leaving the position at the member's value.
    bool member_key() {
        skip_ws();
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') return false;
        std::string ignored;
        if (!string(ignored)) return false;
        skip_ws();
        if (m_pos >= m_text.size() || m_text[m_pos] != ':') return false;
        ++m_pos;
        return true;
    }

    // Past one value: strings read as strings, containers by counting their brackets (so depth
    // costs nothing), scalars up to the next delimiter.
    bool skim_value() {
        if (m_pos >= m_text.size()) return false;
        const char first = m_text[m_pos];
        if (first == '"') {
            std::string ignored;
            return string(ignored);
        }
        // A scalar is taken as any run of bytes up to a delimiter, without checking its form; an
        // empty run, as in {"a":}, fails.
        if (first != '{' && first != '[') {
            const std::size_t start = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != '}' &&
                   m_text[m_pos] != ']' && m_text[m_pos] != ' ' && m_text[m_pos] != '\t' &&
                   m_text[m_pos] != '\n' && m_text[m_pos] != '\r') {
                ++m_pos;
            }
            return m_pos > start;
        }
        // The first bracket raises this to 1, so zero is reached again just when the value closes.
        // Which kind of bracket closes which is not compared.
        std::size_t depth = 0;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            // A string is passed as a whole, so that a bracket inside it, as in ["]"], is not
            // counted.
            if (c == '"') {
                std::string ignored;
                if (!string(ignored)) return false;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++m_pos;
            if (depth == 0) return true;
        }
        return false;
    }

    bool error_at(std::string_view message, std::size_t offset) {
        m_error = m_owner.located(message, offset);
        return false;
    }
    bool eof(std::string_view what) {
        // The text's size as the offset is how located() recognises text that ran out.
        m_error = m_owner.located(fmt::format("EOF while parsing {}", what), m_text.size());
        return false;
    }

    void skip_ws() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++m_pos;
        }
    }

    bool value(Node& node, std::size_t depth) {
        skip_ws();
        if (m_pos >= m_text.size()) return eof("a value");
        const std::size_t start = m_pos;
        const char c = m_text[m_pos];
        if (c == '{' || c == '[') {
            // `depth` counts the containers around this value. At the limit a scalar is still
            // read, but another container is refused before the recursion goes deeper, with an
            // error kind that tells it apart from bad syntax.
            if (depth >= max_nesting_depth) {
                m_error = Error(ErrorKind::too_deep, m_owner.located(too_deep_message(), m_pos));
                return false;
            }
            return c == '{' ? object(node, depth + 1) : array(node, depth + 1);
        }
        if (c == '"') {
            std::string text;
            if (!string(text)) return false;
            m_build.scalar(node, std::move(text), start, m_pos - 1);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(node);
        return literal(node);
    }

    bool literal(Node& node) {
        static constexpr std::pair<std::string_view, int> words[] = {
            {"true", 1}, {"false", 0}, {"null", -1}};
        // The words differ in their first letter, so one match decides: trux fails at the x and is
        // not tried against the others.
        for (const auto& [word, kind] : words) {
            if (m_text[m_pos] != word[0]) continue;
            for (std::size_t i = 0; i < word.size(); ++i) {
                if (m_pos + i >= m_text.size()) return eof("a value");
                if (m_text[m_pos + i] != word[i]) return error_at("expected ident", m_pos + i);
            }
            m_build.scalar(node, kind < 0 ? Json(nullptr) : Json(kind == 1), m_pos,
                           m_pos + word.size() - 1);
            m_pos += word.size();
            return true;
        }
        return error_at("expected value", m_pos);
    }

    bool digits(std::size_t& count) {
        count = 0;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            ++m_pos;
            ++count;
        }
        return true;
    }

    bool number(Node& node) {
        const std::size_t start = m_pos;
        if (m_text[m_pos] == '-') ++m_pos;
        if (m_pos >= m_text.size()) return eof("a value");
        // A leading zero ends the integer part: of 012 the number is 0, and whoever reads on meets
        // the 1 as an unexpected byte.
        if (m_text[m_pos] == '0') {
            ++m_pos;
        } else if (m_text[m_pos] >= '1' && m_text[m_pos] <= '9') {
            std::size_t n = 0;
            digits(n);
        } else {
            return error_at("invalid number", m_pos);
        }
        bool real = false;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            std::size_t n = 0;
            digits(n);
            // A point needs a digit after it: 1. at the end of the text reports that the text ran
            // out, 1.x an invalid number.
            if (n == 0) {
                if (m_pos >= m_text.size()) return eof("a value");
                return error_at("invalid number", m_pos);
            }
            real = true;
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
            std::size_t n = 0;
            digits(n);
            if (n == 0) {
                if (m_pos >= m_text.size()) return eof("a value");
                return error_at("invalid number", m_pos);
            }
            real = true;
        }
        const std::string_view token = m_text.substr(start, m_pos - start);
        const char* first = token.data();
        const char* last = token.data() + token.size();
        if (!real) {
            // Negative integers go to int64 and the others to uint64, so 18446744073709551615 is
            // still exact. One that does not fit falls through to the double below. -0 is stored
            // as the integer 0.
            if (token.front() == '-') {
                int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    m_build.scalar(node, v, start, m_pos - 1);
                    return true;
                }
            } else {
                uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    m_build.scalar(node, v, start, m_pos - 1);
                    return true;
                }
            }
        }
        // Integers beyond 64 bits read as reals, as the argument decoding does. from_chars, not
        // strtod: the window process takes its locale from the environment, and a comma locale
        // would stop strtod at the point.
        double v = 0;
        const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
        // from_chars reports too large and too small alike and leaves v alone. 1e400 is an error;
        // 1e-400 becomes zero and keeps its sign.
        if (ec == std::errc::result_out_of_range) {
            if (beyond_largest(token)) return error_at("number out of range", m_pos - 1);
            v = token.front() == '-' ? -0.0 : 0.0;
        } else if (ec != std::errc{} || end != last || !std::isfinite(v)) {
            return error_at("number out of range", m_pos - 1);
        }
        m_build.scalar(node, v, start, m_pos - 1);
        return true;
    }

    // Whether a real that from_chars found out of range is too large rather than too small: the
    // decimal order of its first significant digit plus its exponent is positive.
    static bool beyond_largest(std::string_view token) {
        std::size_t i = token.front() == '-' ? 1 : 0;
        // Each integer digit after the first significant one adds 1, each zero between the point
        // and that digit takes 1 off: 123.4e400 gives 2 + 400, 0.001e-400 gives -2 - 400. An
        // estimate is enough, as the token is already known to lie far outside the range on one
        // side or the other.
        int64_t order = 0;
        bool significant = false;
        bool fraction = false;
        for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
            if (token[i] == '.') {
                fraction = true;
            } else if (!significant && token[i] != '0') {
                significant = true;
            } else if (significant && !fraction) {
                ++order;
            } else if (!significant && fraction) {
                --order;
            }
        }
        int64_t exponent = 0;
        bool negative = false;
        if (i < token.size()) ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        // Saturated: far beyond any double's range either way.
        for (; i < token.size(); ++i) {
            exponent = std::min<int64_t>(exponent * 10 + (token[i] - '0'), 1'000'000);
        }
        return order + (negative ? -exponent : exponent) > 0;
    }

    bool hex4(uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (m_pos >= m_text.size()) return eof("a string");
            const char c = m_text[m_pos];
            uint32_t d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return error_at("invalid escape", m_pos);
            }
            // Each digit shifts the earlier ones up by four bits: 00e9 gives 14 * 16 + 9 = 233, or
            // U+00E9.
            out = out * 16 + d;
            ++m_pos;
        }
        return true;
    }

    // At the opening quote; leaves the position after the closing one.
    bool string(std::string& out) {
        // `out` is appended to, not cleared, so callers pass an empty string.
        ++m_pos;
        while (true) {
            if (m_pos >= m_text.size()) return eof("a string");
            const char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return error_at("control character (\\u0000-\\u001F) found while parsing a string",
                                m_pos);
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Checked before copying, so malformed bytes do not get into a key or value. The
                // sequence is taken whole, which keeps its later bytes from being tested on their
                // own.
                const std::size_t length = utf8_sequence_length(m_text.substr(m_pos));
                if (length == 0) return error_at("invalid UTF-8 in a string", m_pos);
                out.append(m_text.substr(m_pos, length));
                m_pos += length;
                continue;
            }
            if (c != '\\') {
                out += c;
                ++m_pos;
                continue;
            }
            ++m_pos;
            if (m_pos >= m_text.size()) return eof("a string");
            // The position is already past the escape letter, hence the - 1 in the default case,
            // which points back at it.
            const char e = m_text[m_pos++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t unit = 0;
                    if (!hex4(unit)) return false;
                    if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        return error_at("lone leading surrogate in hex escape", m_pos - 1);
                    }
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // The first half of a surrogate pair needs its second right behind it as
                        // another hex escape; a plain character or the end of the text does not
                        // do.
                        if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '\\' ||
                            m_text[m_pos + 1] != 'u') {
                            return error_at("unexpected end of hex escape", m_pos - 1);
                        }
                        m_pos += 2;
                        uint32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) {
                            return error_at("lone leading surrogate in hex escape", m_pos - 1);
                        }
                        // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600,
                        // in hex.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    text::append_utf8(out, static_cast<char32_t>(unit));
                    break;
                }
                default:
                    return error_at("invalid escape", m_pos - 1);
            }
        }
    }

    bool array(Node& node, std::size_t depth) {
        m_build.open(node, false, m_pos);
        ++m_pos;
        skip_ws();
        if (m_pos >= m_text.size()) return eof("a list");
        if (m_text[m_pos] == ']') {
            m_build.close(node, m_pos++);
            return true;
        }
        while (true) {
            Node item;
            if (!value(item, depth)) return false;
            // Handed over only once complete: ValueBuild counts elements here, and a container
            // inside must see the count from before.
            m_build.item(node, std::move(item));
            skip_ws();
            if (m_pos >= m_text.size()) return eof("a list");
            const char c = m_text[m_pos];
            if (c == ']') {
                m_build.close(node, m_pos++);
                return true;
            }
            if (c != ',') return error_at("expected `,` or `]`", m_pos);
            ++m_pos;
            skip_ws();
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                return error_at("trailing comma", m_pos);
            }
        }
    }

    bool object(Node& node, std::size_t depth) {
        m_build.open(node, true, m_pos);
        ++m_pos;
        skip_ws();
        if (m_pos >= m_text.size()) return eof("an object");
        if (m_text[m_pos] == '}') {
            m_build.close(node, m_pos++);
            return true;
        }
        while (true) {
            skip_ws();
            if (m_pos >= m_text.size()) return eof("an object");
            if (m_text[m_pos] != '"') return error_at("key must be a string", m_pos);
            std::string key;
            if (!string(key)) return false;
            const std::size_t key_end = m_pos - 1;
            skip_ws();
            if (m_pos >= m_text.size()) return eof("an object");
            if (m_text[m_pos] != ':') return error_at("expected `:`", m_pos);
            ++m_pos;
            // Told before the value is read, because a container in that value is registered under
            // this key.
            m_build.key(node, key);
            Node member;
            if (!value(member, depth)) return false;
            m_build.member(node, std::move(key), key_end, std::move(member));
            skip_ws();
            if (m_pos >= m_text.size()) return eof("an object");
            const char c = m_text[m_pos];
            if (c == '}') {
                m_build.close(node, m_pos++);
                return true;
            }
            if (c != ',') return error_at("expected `,` or `}`", m_pos);
            ++m_pos;
            skip_ws();
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                return error_at("trailing comma", m_pos);
            }
        }
    }

    const SourceText& m_owner;
    std::string_view m_text;
    Build& m_build;
    std::size_t m_pos = 0;
    // Set where a parsing step returns false; document() moves it out.
    Error m_error;
};

}  // namespace

// The node's type without its content: a container comes back empty, a scalar with its value. That
// is enough to check or describe a type without converting a subtree.
Json TextNode::shape() const {
    switch (kind) {
        case Kind::array:
            return Json::array();
        case Kind::object:
            return Json::object();
        case Kind::scalar:
            break;
    }
    return scalar;
}

namespace {

// One walk for both key orders; a repeated key keeps its last value, as the text's writer would.
template <class Out>
Out convert(const TextNode& node) {
    // Recurses once per level; a node made by parse() has at most max_nesting_depth of them.
    switch (node.kind) {
        case TextNode::Kind::array: {
            Out out = Out::array();
            for (const auto& item : node.items) out.push_back(convert<Out>(item));
            return out;
        }
        case TextNode::Kind::object: {
            Out out = Out::object();
            for (const auto& [key, value] : node.members) out[key] = convert<Out>(value);
            return out;
        }
        case TextNode::Kind::scalar:
            break;
    }
    return Out(node.scalar);
}

}  // namespace

Json TextNode::to_json() const {
    return convert<Json>(*this);
}

OrderedJson TextNode::to_ordered_json() const {
    return convert<OrderedJson>(*this);
}

const TextNode* TextNode::find(std::string_view key) const {
    // From the back, so a repeated key finds its last value, as to_json() does. The pointer leads
    // into this node and holds while its members stay unchanged.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

SourceText::SourceText(std::string_view text, ReadRules rules) : m_text(text), m_rules(rules) {
    if (m_rules.byte_order_mark && m_text.starts_with("\xEF\xBB\xBF")) m_text.remove_prefix(3);
}

Result<TextNode> SourceText::parse() const {
    NodeBuild build;
    return Parser(*this, m_text, build).document();
}

Result<Json> SourceText::parse_value(DuplicateIndex* duplicates) const {
    ValueBuild build(duplicates);
    return Parser(*this, m_text, build).document();
}

std::optional<std::vector<MemberSpan>> top_level_members(std::string_view text) {
    const SourceText source(text);
    NodeBuild build;
    return Parser(source, text, build).top_level_members();
}

bool is_json_text(std::string_view text) {
    const SourceText source(text);
    ValueBuild build(nullptr);
    return Parser(source, text, build).accept();
}

std::string SourceText::at(std::string_view message, std::size_t offset) const {
    // Under rules without positions the message stands alone. The parser calls located() directly,
    // so its own errors carry a position either way.
    if (!m_rules.positions) return std::string(message);
    return located(message, offset);
}

std::string SourceText::located(std::string_view message, std::size_t offset) const {
    // Past the end (the text ran out) points at the last byte, as a column without the +1.
    const bool past_end = offset >= m_text.size();
    const std::size_t limit = past_end ? m_text.size() : offset;
    const auto line = line_at(m_text, limit);
    // Columns are counted in bytes from 1. For the text [1, the input runs out at offset 3 and the
    // column is 3 - 0 + 0 = 3, the comma; after a final newline it is 0.
    const std::size_t column = limit - line.start + (past_end ? 0 : 1);
    return fmt::format("{} at line {} column {}", message, line.number, column);
}

Result<uint64_t> NodeReader<uint64_t>::read(const SourceText& text, const TextNode& node) {
    const Json value = node.shape();
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    // The parser stores a non-negative integer as unsigned, so this branch sees those written with
    // a minus: -0 passes as 0, -5 is an invalid value. A real such as 5.0 is an invalid type.
    if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        if (v >= 0) return static_cast<uint64_t>(v);
        return fail(text.at(fmt::format("invalid value: {}, expected u64", describe(value)),
                            node.end));
    }
    return fail(text.at(invalid_type(value, "u64"), node.end));
}

namespace {

// Protocol lines and service replies: every message says where, and a byte order mark before
// the value is skipped, as their writers may put one there.
constexpr ReadRules outside_rules{.positions = true,
                                  .byte_order_mark = true,
                                  .array_records = false,
                                  .extra_elements_trail = false};

// "~1" is "/" and "~0" is "~" inside a pointer segment.
std::string unescape_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    // One pass from left to right, so nothing is unescaped twice: ~01 gives ~1, not a slash. A ~
    // before any other character is kept as it stands.
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '~' && i + 1 < segment.size() && segment[i + 1] == '1') {
            out += '/';
            ++i;
        } else if (segment[i] == '~' && i + 1 < segment.size() && segment[i + 1] == '0') {
            out += '~';
            ++i;
        } else {
            out += segment[i];
        }
    }
    return out;
}

}  // namespace

void DuplicateIndex::add_container(std::size_t parent, std::string segment, std::size_t id) {
    // A repeated member's last value is the one kept, so its container replaces the earlier.
    m_children.insert_or_assign({parent, std::move(segment)}, id);
}

void DuplicateIndex::add_duplicate(std::size_t container, std::string key) {
    // Copied before the key is moved away below. Repeats arrive in reading order, so this is the
    // first one in the text.
    if (m_duplicates.empty()) m_first_key = key;
    m_duplicates.emplace(container, std::move(key));
}

bool DuplicateIndex::contains(std::string_view pointer) const {
    if (pointer.empty() || pointer.front() != '/') return false;
    // Walks container ids from the root. In {"a":[{"b":1,"b":2}]} the pointer /a/0/b goes from 0
    // by a to 1 and by 0 to 2, and the last segment b is then looked up as a repeated key of
    // container 2.
    std::size_t container = 0;
    std::string_view rest = pointer.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        std::string segment = unescape_segment(rest.substr(0, slash));
        if (slash == std::string_view::npos) return m_duplicates.contains({container, segment});
        auto child = m_children.find(std::pair{container, segment});
        // No container is known under this segment, so there is no key below it to repeat.
        if (child == m_children.end()) return false;
        container = child->second;
        rest = rest.substr(slash + 1);
    }
}

Result<StrictDocument> parse_strict(std::string_view text) {
    StrictDocument document;
    // The index is filled in place while the value is read; on failure it is dropped together with
    // `document`.
    auto value = SourceText(text, outside_rules).parse_value(&document.duplicates);
    if (!value) return fail(std::move(value.error()));
    document.value = std::move(*value);
    return document;
}

// The same reading and depth limit without the index, so repeats pass unnoticed and the last value
// wins.
Result<Json> parse_bounded(std::string_view text) {
    return SourceText(text, outside_rules).parse_value(nullptr);
}

std::string pointer_child(std::string_view parent, std::string_view key) {
    std::string out(parent);
    out += '/';
    // The inverse of unescape_segment(): the key a/b under /x gives /x/a~1b. Without the escape, a
    // slash in a key would read as a separator.
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

std::string pointer_child(std::string_view parent, std::size_t index) {
    return std::string(parent) + "/" + std::to_string(index);
}

}  // namespace velmora::json
