#include "core/json_strict.hpp"

#include <vector>

namespace velmora::json {
namespace {

class DuplicateTrackingSax {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    DuplicateTrackingSax(Json& value, std::set<std::string>& duplicates)
        : m_dom(value, false), m_duplicates(duplicates) {}

    bool null() { return scalar(m_dom.null()); }
    bool boolean(bool v) { return scalar(m_dom.boolean(v)); }
    bool number_integer(number_integer_t v) { return scalar(m_dom.number_integer(v)); }
    bool number_unsigned(number_unsigned_t v) { return scalar(m_dom.number_unsigned(v)); }
    bool number_float(number_float_t v, const string_t& s) {
        return scalar(m_dom.number_float(v, s));
    }
    bool string(string_t& v) { return scalar(m_dom.string(v)); }
    bool binary(binary_t& v) { return scalar(m_dom.binary(v)); }

    bool start_object(std::size_t n) {
        m_frames.push_back({false, 0, {}, {}});
        return m_dom.start_object(n);
    }
    bool key(string_t& k) {
        auto& top = m_frames.back();
        if (!top.keys.insert(k).second) m_duplicates.insert(pointer_child(current_pointer(), k));
        top.key = k;
        return m_dom.key(k);
    }
    bool end_object() {
        m_frames.pop_back();
        return scalar(m_dom.end_object());
    }
    bool start_array(std::size_t n) {
        m_frames.push_back({true, 0, {}, {}});
        return m_dom.start_array(n);
    }
    bool end_array() {
        m_frames.pop_back();
        return scalar(m_dom.end_array());
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        m_error = e.what();
        return false;
    }

    const std::string& error() const { return m_error; }

  private:
    struct Frame {
        bool array;
        std::size_t index;
        std::string key;
        std::set<std::string> keys;
    };

    // After a complete value: an array moves on to its next element.
    bool scalar(bool ok) {
        if (!m_frames.empty() && m_frames.back().array) ++m_frames.back().index;
        return ok;
    }

    // The pointer of the innermost open container.
    std::string current_pointer() const {
        std::string pointer;
        for (std::size_t i = 0; i + 1 < m_frames.size(); ++i) {
            const auto& f = m_frames[i];
            pointer = f.array ? pointer_child(pointer, f.index) : pointer_child(pointer, f.key);
        }
        return pointer;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::set<std::string>& m_duplicates;
    std::vector<Frame> m_frames;
    std::string m_error;
};

}  // namespace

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
    DuplicateTrackingSax sax(document.value, document.duplicates);
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true);
    if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return document;
}

}  // namespace velmora::json
