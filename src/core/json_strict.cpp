/*
 * Parses JSON text into a value while capping how deep it nests and, for the strict form,
 * recording which object members were repeated. Both entry points go through `run`, which feeds
 * the library's parser events to `BoundedSax`; that forwards them to the DOM builder and keeps a
 * stack of open containers beside it. The stack supplies the depth, the container ids and the path
 * segments that fill a `DuplicateIndex`. A pointer is later resolved by walking those ids down
 * from the root, which must therefore be 0.
 */
#include "core/json_strict.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace velmora::json {
namespace {

// Builds the value through nlohmann's own DOM builder, refusing nesting beyond the limit and,
// when asked, noting repeated members. The parser itself never recurses.
class BoundedSax {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    BoundedSax(Json& value, DuplicateIndex* duplicates)
        : m_dom(value, false), m_duplicates(duplicates) {}

    // Scalars and closing brackets both end in `scalar`, because each completes one value in the
    // enclosing container.
    bool null() { return scalar(m_dom.null()); }
    bool boolean(bool v) { return scalar(m_dom.boolean(v)); }
    bool number_integer(number_integer_t v) { return scalar(m_dom.number_integer(v)); }
    bool number_unsigned(number_unsigned_t v) { return scalar(m_dom.number_unsigned(v)); }
    bool number_float(number_float_t v, const string_t& s) {
        return scalar(m_dom.number_float(v, s));
    }
    bool string(string_t& v) { return scalar(m_dom.string(v)); }
    bool binary(binary_t& v) { return scalar(m_dom.binary(v)); }

    // `open` runs first, so a container beyond the limit is refused before the builder sees it.
    bool start_object(std::size_t n) { return open(false) && m_dom.start_object(n); }
    bool key(string_t& k) {
        auto& top = m_frames.back();
        if (m_duplicates != nullptr) {
            if (!top.keys.insert(k).second) m_duplicates->add_duplicate(top.id, k);
            // Stored for a repeat too, so a container opened next is filed under this key.
            top.key = k;
        }
        return m_dom.key(k);
    }
    bool end_object() {
        // The finished container's frame goes first, so that `scalar` advances the index of its
        // parent and not its own.
        m_frames.pop_back();
        return scalar(m_dom.end_object());
    }
    bool start_array(std::size_t n) { return open(true) && m_dom.start_array(n); }
    bool end_array() {
        m_frames.pop_back();
        return scalar(m_dom.end_array());
    }
    // Returning false stops the parse; the builder's own error handler is bypassed, so nothing is
    // thrown.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (m_error.empty()) m_error = e.what();
        return false;
    }

    const std::string& error() const { return m_error; }

  private:
    // One open container. `index` is used for arrays, `key` and `keys` for objects when duplicates
    // are tracked.
    struct Frame {
        bool array = false;
        std::size_t index = 0;
        std::size_t id = 0;
        std::string key;
        std::set<std::string, std::less<>> keys;
    };

    bool open(bool array) {
        // The frames already open are counted, so 256 levels pass and the 257th is refused.
        if (m_frames.size() >= max_nesting_depth) {
            m_error = too_deep_message();
            return false;
        }
        const std::size_t id = m_next_id++;
        if (m_duplicates != nullptr && !m_frames.empty()) {
            // This reference must not be used after the `push_back` below, which may move the
            // frames.
            const auto& parent = m_frames.back();
            m_duplicates->add_container(
                parent.id, parent.array ? std::to_string(parent.index) : parent.key, id);
        }
        m_frames.push_back({array, 0, id, {}, {}});
        return true;
    }

    // After a complete value: an array moves on to its next element.
    bool scalar(bool ok) {
        if (!m_frames.empty() && m_frames.back().array) ++m_frames.back().index;
        return ok;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    DuplicateIndex* m_duplicates;
    std::vector<Frame> m_frames;
    std::size_t m_next_id = 0;
    std::string m_error;
};

// The library's lexer takes a NUL byte for the end of the input, so a text it accepts may still
// go on after one; JSON text never holds one raw, so such a text is refused. A text the library
// refuses keeps the library's message.
std::optional<std::string> raw_nul_message(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    const auto line = line_at(text, nul);
    return fmt::format("parse error at line {}, column {}: raw NUL byte, which JSON text never holds",
                       line.number, nul - line.start + 1);
}

Result<void> run(std::string_view text, Json& value, DuplicateIndex* duplicates) {
    BoundedSax sax(value, duplicates);
    if (!Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true)) {
        return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    }
    // Checked only after a successful parse, so the library's own message wins for text it
    // refuses.
    if (auto nul = raw_nul_message(text)) return fail(std::move(*nul));
    return {};
}

// "~1" is "/" and "~0" is "~" inside a pointer segment.
std::string unescape_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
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
    // The key is copied here before it is moved into the set; a third occurrence adds nothing new.
    if (m_duplicates.empty()) m_first_key = key;
    m_duplicates.emplace(container, std::move(key));
}

// Follows all but the last segment through child containers, then looks the last one up as a
// repeated key. For `[10,{"a":1,"a":2}]` the object has id 1 under (0, "1"), so "/1/a" finds (1,
// "a"). The empty pointer names the root, which can't be repeated.
bool DuplicateIndex::contains(std::string_view pointer) const {
    if (pointer.empty() || pointer.front() != '/') return false;
    std::size_t container = 0;
    std::string_view rest = pointer.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        std::string segment = unescape_segment(rest.substr(0, slash));
        if (slash == std::string_view::npos) return m_duplicates.contains({container, segment});
        auto child = m_children.find(std::pair{container, segment});
        if (child == m_children.end()) return false;
        container = child->second;
        rest = rest.substr(slash + 1);
    }
}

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

// The inverse of `unescape_segment`: key "a/b" below the root (an empty parent) gives "/a~1b",
// which `contains` can resolve.
std::string pointer_child(std::string_view parent, std::string_view key) {
    std::string out(parent);
    out += '/';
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

Result<StrictDocument> parse_strict(std::string_view text) {
    StrictDocument document;
    if (auto ok = run(text, document.value, &document.duplicates); !ok) {
        return fail(std::move(ok.error()));
    }
    return document;
}

// Without an index repeated keys go unnoticed and the last value stays, but the depth limit and
// the NUL check still hold.
Result<Json> parse_bounded(std::string_view text) {
    Json value;
    if (auto ok = run(text, value, nullptr); !ok) return fail(std::move(ok.error()));
    return value;
}

}  // namespace velmora::json
