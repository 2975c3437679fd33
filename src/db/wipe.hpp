#pragma once

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

// Removes every user row (the schema and its migration record stay), resets the relationship
// row, then deletes the attachment image files and clears the secret store. The rows go in one
// transaction; files and secrets are touched only after it committed.
Result<void> wipe_all_data(Connection& db);

}  // namespace velmora::db
