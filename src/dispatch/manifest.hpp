#pragma once

#include <span>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command.hpp"

namespace velmora::dispatch {

// The table as the page sees it, in table order: [{"name", "runs": "sync" | "async", "lane":
// "sync" | "async" | "held" | "ordered", "stateless": whether it reads no state, "args"}],
// each argument as its kind describes itself: {"key", "kind": "text" | "optional text" | ...} for
// page arguments (records with their fields, see host::value_shape), and {"kind": "state" |
// "handle" | "runtime"} for the ones the dispatcher supplies.
json::OrderedJson command_manifest(std::span<const host::CommandEntry> table);

// The manifest as its committed file holds it: two-space indents and a final line feed.
std::string command_manifest_text(std::span<const host::CommandEntry> table);

// The page's TypeScript argument types, written from a manifest: an interface per record and
// `CommandArgs`, from each command's name to the object its call sends. Result types are not
// part of it.
Result<std::string> command_args_typescript(const json::OrderedJson& manifest);

// The settings record's defaults in its wire form, members in declaration order, two-space
// indents and a final line feed: the page's tests hold its own defaults to this file.
std::string settings_defaults_text();

}  // namespace velmora::dispatch
