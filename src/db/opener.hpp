#pragma once

// The right to open a connection to the database. Only the dispatcher makes one, for the
// handler whose row asks for it, the start-up (the migrations, then the setup hook's own work)
// and the tests' seam; a handler passes it on to the background tasks it starts. The layers
// below take the connection they are given: with no opener they have no way to open one of
// their own.

#include <filesystem>
#include <utility>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::host {
class AppHandle;
class StateRegistry;
class TrayHost;
}  // namespace velmora::host

namespace velmora::app {
Result<void> setup_app(host::AppHandle& app, host::StateRegistry& states, host::TrayHost* tray);
}  // namespace velmora::app

namespace velmora::db {

class Opener;
struct OpenerArg;

namespace testing_hook {
Opener opener_at(std::filesystem::path db_path);
}  // namespace testing_hook

Result<std::filesystem::path> open_database(const Result<std::filesystem::path>& app_data_dir);

class Opener {
  public:
    // A connection by the recipe every command uses: read-write, create, URI names, no mutex;
    // busy timeout 5000 ms; WAL, foreign keys on, synchronous NORMAL. Fails with the restart's
    // message while new connections are barred (db/connection_gate.hpp).
    Result<Connection> open(Access access = Access::read_write) const;
    // The one connection deleting all data opens while new ones are barred.
    Result<Connection> open_exclusive() const;

    const std::filesystem::path& db_path() const { return m_db_path; }
    // The application data directory: the folder of the database file.
    std::filesystem::path data_dir() const { return m_db_path.parent_path(); }

  private:
    explicit Opener(std::filesystem::path db_path) : m_db_path(std::move(db_path)) {}

    friend struct OpenerArg;
    // Start-up: the migrations, then the setup hook's own work.
    friend Result<std::filesystem::path> open_database(const Result<std::filesystem::path>&);
    friend Result<void> app::setup_app(host::AppHandle&, host::StateRegistry&, host::TrayHost*);
    friend Opener testing_hook::opener_at(std::filesystem::path);

    std::filesystem::path m_db_path;
};

}  // namespace velmora::db
