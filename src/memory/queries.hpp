#pragma once

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::memory {

// The memory screen's relationship events: permanent first, then by intensity, then newest;
// at most 50.
Result<db::Statement> load_relationship_events(db::Connection& db);

}  // namespace velmora::memory
