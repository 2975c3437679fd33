/*
 * Supplies the build's version as a weak default that another definition can override.
 */
#include "host/identity.hpp"

namespace velmora::host {

__attribute__((weak)) std::string_view program_version() { return VELMORA_VERSION; }

}  // namespace velmora::host
