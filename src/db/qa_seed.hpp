#pragma once

// The rows a smoke-test start seeds.

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

// Smoke-test seeds run by start-up after the last migration; each does nothing unless
// smoke-test mode is on.
Result<void> seed_qa_settings(Connection& db);
Result<void> seed_qa_conversation(Connection& db);

}  // namespace velmora::db
