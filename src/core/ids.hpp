#pragma once

// Random identifiers for stored rows.

#include <string>

namespace velmora::ids {

// A random version-4 UUID: 36 lower-case characters, groups of 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace velmora::ids
