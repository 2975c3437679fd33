#pragma once

// The command table described for the page: the manifest and its TypeScript types.

#include <span>
#include <string>

#include "command/row.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::dispatch {

// The table as the page sees it, in table order: [{"name", "runs": "sync" | "async", "lane":
// "sync" | "async" | "held" | "ordered", "stateless": whether it reads no state, "args",
// "result"}], each argument as its kind describes itself: {"key", "kind": "text" | "optional
// text" | ...} for page arguments (records with their fields, see command::value_shape), and
// {"kind": "state" | "handle" | "runtime"} for the ones the dispatcher supplies; "result" is the
// success answer's shape, {"kind": "null"} for a command that answers nothing.
json::OrderedJson command_manifest(std::span<const command::CommandEntry> table);

// The manifest as its committed file holds it: two-space indents and a final line feed.
std::string command_manifest_text(std::span<const command::CommandEntry> table);

// The page's TypeScript argument types, written from a manifest: an interface per record and
// `CommandArgs`, from each command's name to the object its call sends.
Result<std::string> command_args_typescript(const json::OrderedJson& manifest);

// The page's TypeScript result types, likewise: an interface per record, as it is sent, and
// `CommandResults`, from each command's name to what its success answers with. Kept apart from
// the argument types, since a record's field that a call may leave out is always in an answer.
Result<std::string> command_results_typescript(const json::OrderedJson& manifest);

// The settings record's defaults in its wire form, members in declaration order, two-space
// indents and a final line feed: the page's tests hold its own defaults to this file.
std::string settings_defaults_text();

// The provider table as the page reads it (model/providers.hpp), one object per row, likewise.
std::string provider_table_text();

// The openings of the failure texts the page reads (core/failure_texts.hpp), likewise.
std::string failure_texts_text();

}  // namespace velmora::dispatch
