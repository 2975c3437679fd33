#pragma once

// Deleting all data removes the database files: no connection may be open then, nor open later
// and make an empty file in their place. From `bar_new_connections` on, `Opener::open`
// fails with the restart's message and only `Opener::open_exclusive` opens one, until
// `allow_new_connections`.

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

// Barring also closes the idle connection kept between commands; the next connection opened
// after `allow_new_connections` brings it back.
void bar_new_connections();
void allow_new_connections();
// Closes the idle connection, so the last command connection to close checkpoints the log and
// removes it, as at a clean quit. A later connection brings it back.
void close_idle_connection();

// Connections of this process opened by the connection recipe and open now.
std::size_t open_connection_count();
// Waits until none is open, or `deadline`; answers whether none is.
bool wait_until_no_connection(std::chrono::steady_clock::time_point deadline);

}  // namespace velmora::db
