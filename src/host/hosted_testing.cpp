/*
 * Forwards a test's base address to the state hosted.cpp owns.
 */
#include "host/hosted_testing.hpp"

namespace velmora::host::hosted {

bool set_base_for_tests(Service service, const std::string& address) {
    return testing_state::set_base(service, address);
}

}  // namespace velmora::host::hosted
