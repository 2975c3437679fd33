/*
 * Checks a JSON value against a schema by walking both together, and returns the path and reason
 * of the first mismatch, or an empty string. Each keyword is tested only if present, from $ref and
 * type through members and items to the combinators, and the first failure ends the walk.
 * Recursive calls pass root on unchanged so that references keep resolving, while the path in at
 * grows with each member or element.
 */
#include "json_schema.hpp"

namespace velmora::testing {
namespace {

using nlohmann::json;

// An integer must be stored as one, so 1.0 passes as number but not as integer. An unknown type
// name matches nothing.
bool has_type(const json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    return false;
}

// Dropping the # leaves a JSON pointer: "#/definitions/Name" becomes "/definitions/Name". A target
// that does not exist makes at() throw instead of reporting a mismatch.
const json& resolve(const json& root, const std::string& ref) {
    // Only local references: "#/definitions/Name".
    return root.at(json::json_pointer(ref.substr(1)));
}

}  // namespace

std::string schema_mismatch(const json& value, const json& schema, const json& root,
                            const std::string& at) {
    // This is how "additionalProperties": false works: an unlisted member x of the top object
    // comes back here with the schema false and yields "$.x: no value allowed".
    if (schema.is_boolean()) return schema.get<bool>() ? "" : at + ": no value allowed";
    if (!schema.is_object()) return "";
    // A match through the reference does not end the check; keywords beside $ref must hold too.
    if (auto ref = schema.find("$ref"); ref != schema.end()) {
        if (auto why = schema_mismatch(value, resolve(root, *ref), root, at); !why.empty())
            return why;
    }
    if (auto type = schema.find("type"); type != schema.end()) {
        bool ok = false;
        if (type->is_string()) ok = has_type(value, *type);
        // A list such as ["string", "null"] is satisfied by any one of its types.
        if (type->is_array()) {
            for (const auto& t : *type) ok = ok || has_type(value, t);
        }
        if (!ok) return at + ": not of type " + type->dump();
    }
    if (auto values = schema.find("enum"); values != schema.end()) {
        if (std::find(values->begin(), values->end(), value) == values->end())
            return at + ": " + value.dump() + " not in " + values->dump();
    }
    if (auto constant = schema.find("const"); constant != schema.end() && *constant != value) {
        return at + ": not " + constant->dump();
    }
    if (value.is_object()) {
        const json properties = schema.value("properties", json::object());
        for (const auto& name : schema.value("required", json::array())) {
            if (!value.contains(name)) return at + ": missing " + name.get<std::string>();
        }
        for (const auto& [key, member] : value.items()) {
            const std::string here = at + "." + key;
            // A listed member is checked against its own schema only. Others fall to
            // additionalProperties, and are accepted when the schema has none.
            if (properties.contains(key)) {
                if (auto why = schema_mismatch(member, properties[key], root, here); !why.empty())
                    return why;
            } else if (auto extra = schema.find("additionalProperties"); extra != schema.end()) {
                if (auto why = schema_mismatch(member, *extra, root, here); !why.empty())
                    return why;
            }
        }
    }
    if (value.is_array()) {
        if (auto items = schema.find("items"); items != schema.end() && items->is_object()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (auto why =
                        schema_mismatch(value[i], *items, root, at + "[" + std::to_string(i) + "]");
                    !why.empty())
                    return why;
            }
        }
    }
    if (auto all = schema.find("allOf"); all != schema.end()) {
        for (const auto& part : *all) {
            if (auto why = schema_mismatch(value, part, root, at); !why.empty()) return why;
        }
    }
    if (auto any = schema.find("anyOf"); any != schema.end()) {
        std::string last;
        bool ok = false;
        // The reason kept is that of the last branch tried, and it is reported only when no branch
        // matched.
        for (const auto& part : *any) {
            last = schema_mismatch(value, part, root, at);
            if (last.empty()) ok = true;
        }
        if (!ok) return at + ": matches none of anyOf (" + last + ")";
    }
    if (auto one = schema.find("oneOf"); one != schema.end()) {
        int matches = 0;
        std::string last;
        for (const auto& part : *one) {
            auto why = schema_mismatch(value, part, root, at);
            if (why.empty()) {
                ++matches;
            } else {
                last = why;
            }
        }
        // Exactly one branch must match. A value that fits both of two branches gives "matches 2
        // of oneOf ()", with empty parentheses since no branch failed.
        if (matches != 1) {
            return at + ": matches " + std::to_string(matches) + " of oneOf (" + last + ")";
        }
    }
    return "";
}

}  // namespace velmora::testing
