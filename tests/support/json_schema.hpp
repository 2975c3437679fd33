#pragma once

// A small JSON Schema (draft 7) checker for the parts the Codex program's generated schema uses:
// $ref into the document's definitions, type, enum, const, properties, required,
// additionalProperties, items, oneOf, anyOf, allOf and boolean schemas. Formats are not checked.

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// "" when `value` matches `schema` (whose $refs resolve in `root`), else where it did not.
std::string schema_mismatch(const nlohmann::json& value, const nlohmann::json& schema,
                            const nlohmann::json& root, const std::string& at = "$");

}  // namespace velmora::testing
