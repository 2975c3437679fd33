#pragma once

// What one command call hands down to the steps below it.

#include <filesystem>

#include "core/time.hpp"
#include "db/connection.hpp"
#include "model/settings.hpp"

namespace velmora::db {

// What one command call hands to every step below it: the connection it opened, the settings it
// loaded and the clock it reads. The steps use these and have no way to open a connection of their
// own; a background task the call starts opens its own, once, with the opener the handler hands it.
struct CallScope {
    Connection& db;
    const model::SettingsPayload& settings;
    const time::Clock& clock;
    std::filesystem::path db_path;

    // The application data directory: the folder of the database file.
    std::filesystem::path data_dir() const { return db_path.parent_path(); }
};

}  // namespace velmora::db
