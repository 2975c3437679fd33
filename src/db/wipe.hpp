#pragma once

// Deleting every stored row, file and key.

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

struct Wiped {
    // A locked keyring (its unlock prompt dismissed) kept the keys: everything else is gone.
    bool keys_kept = false;
};

// Removes every user row (the schema and its migration record stay), resets the relationship
// row, then deletes the attachment image files and clears the secret store. The rows go in one
// transaction; files and secrets are touched only after it committed.
Result<Wiped> wipe_all_data(Connection& db);

}  // namespace velmora::db
