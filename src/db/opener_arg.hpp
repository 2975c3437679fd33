#pragma once

// The command rows' argument for a handler that works on the database: the dispatcher makes the
// opener from the state the setup hook registered.

#include <functional>

#include "command/row.hpp"
#include "db/opener.hpp"

namespace velmora::db {

struct OpenerArg {
    Result<Opener> decode(const command::CommandItem& item) const;
    // The page sees it as the managed state it comes from.
    json::OrderedJson describe() const { return {{"kind", "state"}}; }
};

inline constexpr OpenerArg opener{};

}  // namespace velmora::db
