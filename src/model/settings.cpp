#include "model/settings.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/json_strict.hpp"
#include "core/json_writer.hpp"

namespace velmora::json {

template Result<model::SettingsPayload> detail::decode_object<model::SettingsPayload>(
    const Json& object);
template Result<model::SettingsPayload> detail::decode_array<model::SettingsPayload>(
    const Json& array);
template OrderedJson encode_value<model::SettingsPayload>(const model::SettingsPayload& value);

}  // namespace velmora::json

namespace velmora::model {

SettingsPayload default_settings() {
    return SettingsPayload{};
}

Result<SettingsPayload> settings_from_json(const json::Json& value) {
    return json::decode<SettingsPayload>(value);
}

void write_settings_json(const SettingsPayload& settings, std::string& out) {
    // Declaration order; a non-finite number becomes null.
    json::Writer writer(out);
    json::write_record(writer, settings, json::KeyOrder::declared);
}

std::string settings_response_value(SettingsPayload settings) {
    std::string out;
    write_settings_json(settings, out);
    return out;
}

json::Json settings_to_json_value(const SettingsPayload& settings) {
    json::Json out = json::Json::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = settings.*(f.member)), ...); },
               json::json_fields<SettingsPayload>::fields);
    if (!std::isfinite(settings.playback_speed)) out["playbackSpeed"] = nullptr;
    return out;
}

namespace {

// A parsed chain text that keeps every object member, repeats included, in text order, so that
// a member named twice can be reported the way a streaming reader would.
struct Node {
    enum class Kind { scalar, array, object } kind = Kind::scalar;
    json::Json scalar;
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;
};

class TreeBuilder : public nlohmann::json_sax<json::Json> {
  public:
    Node root;
    std::string error;

    bool null() override { return add_scalar(nullptr); }
    bool boolean(bool v) override { return add_scalar(v); }
    bool number_integer(number_integer_t v) override { return add_scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return add_scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return add_scalar(v); }
    bool string(string_t& v) override { return add_scalar(v); }
    bool binary(binary_t&) override { return add_scalar(nullptr); }
    bool start_object(std::size_t) override { return open(Node::Kind::object); }
    bool key(string_t& v) override {
        m_stack.back()->members.emplace_back(v, Node{});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        if (!error.empty()) return false;
        error = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto pos = error.find("] ");
            error.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
            error.erase(0, pos + 2);
        }
        return false;
    }

  private:
    Node* slot() {
        if (m_stack.empty()) return &root;
        Node* parent = m_stack.back();
        if (parent->kind == Node::Kind::array) return &parent->items.emplace_back();
        return &parent->members.back().second;
    }
    bool add_scalar(json::Json value) {
        Node* node = slot();
        node->kind = Node::Kind::scalar;
        node->scalar = std::move(value);
        return true;
    }
    bool open(Node::Kind kind) {
        if (m_stack.size() >= json::max_nesting_depth) {
            error = json::too_deep_message();
            return false;
        }
        Node* node = slot();
        node->kind = kind;
        m_stack.push_back(node);
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }
    std::vector<Node*> m_stack;
};

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::array:
            return "sequence";
        case Node::Kind::object:
            return "map";
        case Node::Kind::scalar:
            break;
    }
    return json::describe(node.scalar);
}

template <class T>
Result<T> decode_member(const Node& node) {
    if (node.kind != Node::Kind::scalar) {
        if constexpr (std::is_same_v<T, std::optional<bool>>) {
            return fail(fmt::format("invalid type: {}, expected a boolean", describe(node)));
        } else {
            return fail(fmt::format("invalid type: {}, expected a string", describe(node)));
        }
    }
    return json::decode<T>(node.scalar);
}

// One entry member: key, how to decode it into the entry.
template <class Entry>
struct Member {
    std::string_view key;
    Result<void> (*decode)(const Node&, Entry&);
};

template <class Entry, auto Ptr>
Result<void> set_member(const Node& node, Entry& entry) {
    using T = std::remove_cvref_t<decltype(entry.*Ptr)>;
    auto value = decode_member<T>(node);
    if (!value) return fail(std::move(value.error()));
    entry.*Ptr = std::move(*value);
    return {};
}

template <class Entry>
struct EntryShape;

template <>
struct EntryShape<TtsChainEntry> {
    static constexpr std::string_view name = "TtsChainEntry";
    static constexpr Member<TtsChainEntry> members[] = {
        {"providerId", &set_member<TtsChainEntry, &TtsChainEntry::provider_id>},
        {"voice", &set_member<TtsChainEntry, &TtsChainEntry::voice>},
        {"enabled", &set_member<TtsChainEntry, &TtsChainEntry::enabled>},
    };
};

template <>
struct EntryShape<SttChainEntry> {
    static constexpr std::string_view name = "SttChainEntry";
    static constexpr Member<SttChainEntry> members[] = {
        {"providerId", &set_member<SttChainEntry, &SttChainEntry::provider_id>},
        {"enabled", &set_member<SttChainEntry, &SttChainEntry::enabled>},
    };
};

template <class Entry>
Result<Entry> decode_entry(const Node& node) {
    using Shape = EntryShape<Entry>;
    constexpr std::size_t count = std::size(Shape::members);
    Entry entry{};
    if (node.kind == Node::Kind::object) {
        bool seen[count] = {};
        for (const auto& [key, value] : node.members) {
            for (std::size_t i = 0; i < count; ++i) {
                if (Shape::members[i].key != key) continue;
                if (seen[i]) return fail(json::duplicate_field(key));
                seen[i] = true;
                if (auto r = Shape::members[i].decode(value, entry); !r) return fail(r.error());
            }
        }
        // Only the id is required; the optional members stay empty.
        if (!seen[0]) return fail(json::missing_field("providerId"));
        return entry;
    }
    if (node.kind == Node::Kind::array) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i >= node.items.size()) {
                return fail(json::invalid_length(
                    i, fmt::format("struct {} with {} elements", Shape::name, count)));
            }
            if (auto r = Shape::members[i].decode(node.items[i], entry); !r) {
                return fail(r.error());
            }
        }
        if (node.items.size() > count) {
            return fail(json::invalid_length(node.items.size(), "fewer elements in array"));
        }
        return entry;
    }
    return fail(fmt::format("invalid type: {}, expected struct {}", describe(node), Shape::name));
}

template <class Entry>
Result<std::vector<Entry>> parse_chain(std::string_view text) {
    TreeBuilder builder;
    // Strict: one value, only white space around it.
    const bool parsed = json::Json::sax_parse(text.begin(), text.end(), &builder,
                                              nlohmann::detail::input_format_t::json, true);
    if (!parsed) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    const Node& root = builder.root;
    if (root.kind != Node::Kind::array) {
        return fail(fmt::format("invalid type: {}, expected a sequence", describe(root)));
    }
    std::vector<Entry> entries;
    entries.reserve(root.items.size());
    for (const auto& item : root.items) {
        auto entry = decode_entry<Entry>(item);
        if (!entry) return fail(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace

Result<std::vector<TtsChainEntry>> parse_tts_chain(std::string_view text) {
    return parse_chain<TtsChainEntry>(text);
}

Result<std::vector<SttChainEntry>> parse_stt_chain(std::string_view text) {
    return parse_chain<SttChainEntry>(text);
}

}  // namespace velmora::model
