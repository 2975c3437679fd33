#pragma once

// Test-only: an opener for a database file the test made itself. Include from tests alone.

#include <filesystem>

#include "db/opener.hpp"

namespace velmora::db::testing_hook {

Opener opener_at(std::filesystem::path db_path);

}  // namespace velmora::db::testing_hook
