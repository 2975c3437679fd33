#include "host/identity.hpp"

// The update test's second program reports the version its release offers.
namespace velmora::host {

std::string_view program_version() { return VELMORA_NEXT_VERSION; }

}  // namespace velmora::host
