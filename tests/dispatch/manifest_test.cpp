#include "dispatch/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dispatch/command_table.hpp"

namespace velmora {

// A record with every kind of field the manifest knows, one of them a record of its own.
struct ProbeInner {
    std::string label;
};
struct ProbeRecord {
    std::string name;
    std::optional<int64_t> count;
    std::vector<std::optional<std::string>> tags;
    ProbeInner inner;
    std::vector<ProbeInner> more;
    bool flag = false;
    double ratio = 0;
    json::Json extra;
};

}  // namespace velmora

namespace velmora::json {

template <>
struct json_fields<ProbeInner> {
    static constexpr std::string_view name = "ProbeInner";
    static constexpr auto fields = std::tuple{field("label", &ProbeInner::label)};
};

template <>
struct json_fields<ProbeRecord> {
    using R = ProbeRecord;
    static constexpr std::string_view name = "ProbeRecord";
    static constexpr auto fields = std::tuple{
        field("name", &R::name),
        field("count", &R::count),
        field("tags", &R::tags, Missing::defaulted),
        field("inner", &R::inner),
        field("more", &R::more, Missing::optional),
        field("flag", &R::flag),
        field("ratio", &R::ratio),
        field("extra", &R::extra),
    };
};

}  // namespace velmora::json

namespace velmora::dispatch {
namespace {

Result<void> probe_handler(const host::AppState&, host::AppHandle&, core::Runtime&, std::string,
                           std::optional<std::string>, ProbeRecord) {
    return {};
}
Result<void> probe_without_args() {
    return {};
}
Result<std::vector<ProbeRecord>> probe_answer(std::string) {
    return {};
}
Result<json::RawJson> probe_written() {
    return json::RawJson{"{}"};
}

const command::CommandEntry probe_rows[] = {
    VELMORA_COMMAND("probe_all", command::Runs::async, probe_handler, command::state,
                    command::handle, command::runtime, command::text("title"),
                    command::optional_text("voice"), command::record<ProbeRecord>("request")),
    command::stateless(VELMORA_COMMAND("probe_none", command::Runs::sync, probe_without_args)),
    VELMORA_COMMAND("probe_answer", command::Runs::held, probe_answer, command::text("query")),
    VELMORA_COMMAND("probe_written", command::Runs::ordered, probe_written),
};

TEST(CommandManifest, RowsDescribeTheirArguments) {
    // Parsed in order: the key order is part of the committed file, so the texts are compared.
    const auto expected = json::OrderedJson::parse(R"([
      {"name": "probe_all", "runs": "async", "lane": "async", "stateless": false, "args": [
        {"kind": "state"}, {"kind": "handle"}, {"kind": "runtime"},
        {"key": "title", "kind": "text"},
        {"key": "voice", "kind": "optional text"},
        {"key": "request", "kind": "record", "record": "ProbeRecord", "fields": [
          {"key": "name", "kind": "text"},
          {"key": "count", "kind": "optional", "of": {"kind": "integer"}},
          {"key": "tags", "kind": "list", "of": {"kind": "optional", "of": {"kind": "text"}},
           "missing": "defaulted"},
          {"key": "inner", "kind": "record", "record": "ProbeInner",
           "fields": [{"key": "label", "kind": "text"}]},
          {"key": "more", "kind": "list", "of": {"kind": "record", "record": "ProbeInner",
           "fields": [{"key": "label", "kind": "text"}]}, "missing": "optional"},
          {"key": "flag", "kind": "boolean"},
          {"key": "ratio", "kind": "number"},
          {"key": "extra", "kind": "json"}
        ]}
      ], "result": {"kind": "null"}},
      {"name": "probe_none", "runs": "sync", "lane": "sync", "stateless": true, "args": [],
       "result": {"kind": "null"}},
      {"name": "probe_answer", "runs": "async", "lane": "held", "stateless": false,
       "args": [{"key": "query", "kind": "text"}],
       "result": {"kind": "list", "of": {"kind": "record", "record": "ProbeRecord", "fields": [
         {"key": "name", "kind": "text"},
         {"key": "count", "kind": "optional", "of": {"kind": "integer"}},
         {"key": "tags", "kind": "list", "of": {"kind": "optional", "of": {"kind": "text"}}},
         {"key": "inner", "kind": "record", "record": "ProbeInner",
          "fields": [{"key": "label", "kind": "text"}]},
         {"key": "more", "kind": "list", "of": {"kind": "record", "record": "ProbeInner",
          "fields": [{"key": "label", "kind": "text"}]}},
         {"key": "flag", "kind": "boolean"},
         {"key": "ratio", "kind": "number"},
         {"key": "extra", "kind": "json"}
       ]}}},
      {"name": "probe_written", "runs": "async", "lane": "ordered", "stateless": false,
       "args": [], "result": {"kind": "json"}}
    ])");
    EXPECT_EQ(command_manifest(probe_rows).dump(), expected.dump());
}

TEST(CommandManifest, TypeScriptFollowsTheKinds) {
    auto typescript = command_args_typescript(command_manifest(probe_rows));
    ASSERT_TRUE(typescript.has_value()) << typescript.error();
    EXPECT_EQ(*typescript,
              "// Generated by velmora_manifest from the command table; do not edit.\n"
              "// Regenerate with scripts/gen-command-types.sh.\n"
              "\n"
              "export interface ProbeRecord {\n"
              "  name: string;\n"
              "  count: number | null;\n"
              "  tags?: (string | null)[];\n"
              "  inner: ProbeInner;\n"
              "  more?: ProbeInner[];\n"
              "  flag: boolean;\n"
              "  ratio: number;\n"
              "  extra: unknown;\n"
              "}\n"
              "\n"
              "export interface ProbeInner {\n"
              "  label: string;\n"
              "}\n"
              "\n"
              "export interface CommandArgs {\n"
              "  probe_all: { title: string; voice?: string | null; request: ProbeRecord };\n"
              "  probe_none: Record<string, never>;\n"
              "  probe_answer: { query: string };\n"
              "  probe_written: Record<string, never>;\n"
              "}\n");
}

// An answer holds every field of its record, so none of them may be absent on the page's side.
TEST(CommandManifest, ResultTypesFollowTheAnswers) {
    auto typescript = command_results_typescript(command_manifest(probe_rows));
    ASSERT_TRUE(typescript.has_value()) << typescript.error();
    EXPECT_EQ(*typescript,
              "// Generated by velmora_manifest from the command table; do not edit.\n"
              "// Regenerate with scripts/gen-command-types.sh.\n"
              "\n"
              "export interface ProbeRecord {\n"
              "  name: string;\n"
              "  count: number | null;\n"
              "  tags: (string | null)[];\n"
              "  inner: ProbeInner;\n"
              "  more: ProbeInner[];\n"
              "  flag: boolean;\n"
              "  ratio: number;\n"
              "  extra: unknown;\n"
              "}\n"
              "\n"
              "export interface ProbeInner {\n"
              "  label: string;\n"
              "}\n"
              "\n"
              "export interface CommandResults {\n"
              "  probe_all: null;\n"
              "  probe_none: null;\n"
              "  probe_answer: ProbeRecord[];\n"
              "  probe_written: unknown;\n"
              "}\n");
}

TEST(CommandManifest, UnknownKindIsRefused) {
    const auto manifest = json::OrderedJson::parse(
        R"([{"name": "probe", "runs": "sync", "args": [{"key": "x", "kind": "bytes"}],
             "result": {"kind": "bytes"}}])");
    for (auto write : {command_args_typescript, command_results_typescript}) {
        auto typescript = write(manifest);
        ASSERT_FALSE(typescript.has_value());
        EXPECT_EQ(typescript.error().message(), "no TypeScript type for the kind `bytes`");
    }
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where the two texts part, for a message that points at the drift.
std::string first_difference(const std::string& committed, const std::string& produced) {
    std::istringstream a(committed), b(produced);
    std::string left, right;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, left));
        const bool more_b = static_cast<bool>(std::getline(b, right));
        if (!more_a && !more_b) return "the texts differ only in line endings";
        if (!more_a || !more_b || left != right) {
            return "line " + std::to_string(line) + ": committed '" + (more_a ? left : "<end>") +
                   "', table gives '" + (more_b ? right : "<end>") + "'";
        }
    }
}

// The committed manifest, the page's argument and result types and the settings defaults the
// page takes its own from are what the back end produces now.
TEST(CommandManifest, CommittedFilesMatchTheTable) {
    const std::filesystem::path source = VELMORA_SOURCE_DIR;
    auto typescript = command_args_typescript(command_manifest(command_table()));
    ASSERT_TRUE(typescript.has_value()) << typescript.error();
    auto results = command_results_typescript(command_manifest(command_table()));
    ASSERT_TRUE(results.has_value()) << results.error();
    const struct {
        std::filesystem::path file;
        std::string produced;
    } files[] = {
        {"tests/dispatch/golden/command-manifest.json", command_manifest_text(command_table())},
        {"web/src/generated/command-args.ts", *typescript},
        {"web/src/generated/command-results.ts", *results},
        {"web/src/generated/settings-defaults.json", settings_defaults_text()},
        {"web/src/generated/providers.json", provider_table_text()},
        {"web/src/generated/failure-texts.json", failure_texts_text()},
    };
    for (const auto& f : files) {
        const std::string committed = read_text(source / f.file);
        EXPECT_TRUE(committed == f.produced)
            << f.file.string() << " differs from what the command table produces ("
            << first_difference(committed, f.produced)
            << "). Regenerate it with scripts/gen-command-types.sh <build-dir> and commit it.";
    }
}

}  // namespace
}  // namespace velmora::dispatch
