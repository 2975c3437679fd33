#pragma once

// Test-only: points a hosted service at a local fake server. The hook is defined in the test
// hooks library that only test programs link (hosted_testing.cpp).

#include <string>

#include "host/hosted.hpp"

namespace velmora::host::hosted {

// Replaces the base address; answers false (and changes nothing) unless the address is an
// http address on 127.0.0.1 or localhost. An empty address restores the constant.
bool set_base_for_tests(Service service, const std::string& address);

// Restores the constant when the scope ends.
class ScopedBase {
  public:
    ScopedBase(Service service, const std::string& address) : m_service(service) {
        set_base_for_tests(service, address);
    }
    ~ScopedBase() { set_base_for_tests(m_service, ""); }
    ScopedBase(const ScopedBase&) = delete;
    ScopedBase& operator=(const ScopedBase&) = delete;

  private:
    Service m_service;
};

namespace testing_state {

// What the hook and VELMORA_TEST_HOSTED_BASES set, with the same rule; hosted.cpp owns it.
bool set_base(Service service, const std::string& address);

}  // namespace testing_state

}  // namespace velmora::host::hosted
