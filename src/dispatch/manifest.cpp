#include "dispatch/manifest.hpp"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/failure_texts.hpp"
#include "model/providers.hpp"
#include "model/settings.hpp"

namespace velmora::dispatch {

using json::OrderedJson;

OrderedJson command_manifest(std::span<const command::CommandEntry> table) {
    OrderedJson commands = OrderedJson::array();
    for (const auto& entry : table) {
        commands.push_back({{"name", entry.name},
                            {"runs", command::runs_name(entry.runs)},
                            {"lane", command::lane_name(entry.runs)},
                            {"stateless", entry.stateless},
                            {"args", entry.describe_args()},
                            {"result", entry.describe_result()}});
    }
    return commands;
}

std::string command_manifest_text(std::span<const command::CommandEntry> table) {
    return command_manifest(table).dump(2) + "\n";
}

std::string provider_table_text() {
    OrderedJson rows = OrderedJson::array();
    for (const auto& row : model::provider_table()) {
        rows.push_back({{"id", row.id},
                        {"kind", model::kind_name(row.kind)},
                        {"name", row.name},
                        {"protocol", model::protocol_name(row.protocol)},
                        {"defaultBaseUrl", row.default_base_url},
                        {"baseUrlEditable", row.base_url_editable},
                        {"keyId", row.key_id},
                        {"key", model::key_need_name(row.key)},
                        {"requiresApiKey", row.key == model::KeyNeed::required},
                        {"signIn", row.sign_in},
                        {"local", row.local},
                        {"offers",
                         {{"chat", row.offers.chat},
                          {"embeddings", row.offers.embeddings},
                          {"speech", row.offers.speech},
                          {"transcription", row.offers.transcription},
                          {"images", row.offers.images}}},
                        {"defaultModel", row.default_model},
                        {"urlLabel", row.url_label},
                        {"apiKeyLabel", "API key"},
                        {"apiKeyPlaceholder", row.api_key_placeholder}});
    }
    return rows.dump(2) + "\n";
}

std::string failure_texts_text() {
    OrderedJson texts = OrderedJson::array();
    for (const auto& text : core::failure_texts::failure_texts) {
        texts.push_back({{"name", text.name},
                         {"prefix", text.prefix},
                         {"meaning", core::failure_texts::meaning_name(text.meaning)}});
    }
    return texts.dump(2) + "\n";
}

std::string settings_defaults_text() {
    std::string wire;
    model::write_settings_json(model::default_settings(), wire);
    return OrderedJson::parse(wire).dump(2) + "\n";
}

namespace {

// Interfaces in the order their records are first met; a record met again is not written twice.
class Interfaces {
  public:
    Result<std::string> type_of(const OrderedJson& shape) {
        const std::string kind = shape.value("kind", "");
        if (kind == "text") return std::string("string");
        if (kind == "integer" || kind == "number") return std::string("number");
        if (kind == "boolean") return std::string("boolean");
        if (kind == "json") return std::string("unknown");
        if (kind == "null") return std::string("null");
        if (kind == "optional") {
            auto inner = type_of(shape.at("of"));
            if (!inner) return inner;
            return *inner + " | null";
        }
        if (kind == "list") {
            auto inner = type_of(shape.at("of"));
            if (!inner) return inner;
            return inner->find(' ') == std::string::npos ? *inner + "[]" : "(" + *inner + ")[]";
        }
        if (kind == "record") return record(shape);
        return fail(fmt::format("no TypeScript type for the kind `{}`", kind));
    }

    std::string text() const {
        std::string out;
        for (const auto& [name, body] : m_written) out += body;
        return out;
    }

  private:
    Result<std::string> record(const OrderedJson& shape) {
        const std::string name = shape.at("record").get<std::string>();
        if (!m_seen.insert(name).second) return name;
        // The slot is taken first, so a record comes before the records its fields name.
        const std::size_t slot = m_written.size();
        m_written.emplace_back(name, "");
        std::string body = fmt::format("export interface {} {{\n", name);
        for (const auto& field : shape.at("fields")) {
            auto type = type_of(field);
            if (!type) return type;
            const bool may_be_absent = field.contains("missing");
            body += fmt::format("  {}{}: {};\n", field.at("key").get<std::string>(),
                                may_be_absent ? "?" : "", *type);
        }
        body += "}\n\n";
        m_written[slot].second = std::move(body);
        return name;
    }

    std::set<std::string> m_seen;
    std::vector<std::pair<std::string, std::string>> m_written;
};

bool supplied_by_dispatcher(const OrderedJson& arg) {
    return !arg.contains("key");
}

constexpr std::string_view generated_header =
    "// Generated by velmora_manifest from the command table; do not edit.\n"
    "// Regenerate with scripts/gen-command-types.sh.\n\n";

}  // namespace

Result<std::string> command_args_typescript(const OrderedJson& manifest) {
    Interfaces interfaces;
    std::string map = "export interface CommandArgs {\n";
    for (const auto& command : manifest) {
        std::vector<std::string> members;
        for (const auto& arg : command.at("args")) {
            if (supplied_by_dispatcher(arg)) continue;
            const std::string key = arg.at("key").get<std::string>();
            if (arg.at("kind") == "optional text") {
                members.push_back(key + "?: string | null");
                continue;
            }
            auto type = interfaces.type_of(arg);
            if (!type) return type;
            members.push_back(key + ": " + *type);
        }
        const std::string args = members.empty()
                                     ? "Record<string, never>"
                                     : fmt::format("{{ {} }}", fmt::join(members, "; "));
        map += fmt::format("  {}: {};\n", command.at("name").get<std::string>(), args);
    }
    map += "}\n";
    return std::string(generated_header) + interfaces.text() + map;
}

Result<std::string> command_results_typescript(const OrderedJson& manifest) {
    Interfaces interfaces;
    std::string map = "export interface CommandResults {\n";
    for (const auto& command : manifest) {
        auto type = interfaces.type_of(command.at("result"));
        if (!type) return type;
        map += fmt::format("  {}: {};\n", command.at("name").get<std::string>(), *type);
    }
    map += "}\n";
    return std::string(generated_header) + interfaces.text() + map;
}

}  // namespace velmora::dispatch
