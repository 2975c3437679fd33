#include "db/opener.hpp"

#include "db/opener_arg.hpp"
#include "host/state_registry.hpp"

namespace velmora::db {

Result<Opener> OpenerArg::decode(const command::CommandItem& item) const {
    // The same check, and the same message, as for a handler that takes the state itself.
    auto state = command::StateArg{}.decode(item);
    if (!state) return fail(std::move(state.error()));
    return Opener(state->get().db_path);
}

}  // namespace velmora::db
