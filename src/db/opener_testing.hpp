#pragma once

// Test-only: an opener for a database file the test made itself. Defined in the test hooks
// library that only test programs link (opener_testing.cpp), so the program cannot call it.

#include <filesystem>

#include "db/opener.hpp"

namespace velmora::db::testing_hook {

Opener opener_at(std::filesystem::path db_path);

}  // namespace velmora::db::testing_hook
