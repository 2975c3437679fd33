/*
 * Builds an Opener through its private constructor, as a declared friend.
 */
#include "db/opener_testing.hpp"

#include <utility>

namespace velmora::db {

Opener testing_hook::opener_at(std::filesystem::path db_path) {
    return Opener(std::move(db_path));
}

}  // namespace velmora::db
