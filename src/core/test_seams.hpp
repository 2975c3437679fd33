#pragma once

// Whether this build honours the tests' environment variables (VELMORA_TEST_HOSTED_BASES,
// VELMORA_TEST_UPDATER_PUBLIC_KEY, VELMORA_SHELL_TEST_HOOKS, VELMORA_BRIDGE_SELFTEST): the CMake
// option VELMORA_TEST_SEAMS, which a build for an installed package turns off.

#ifndef VELMORA_TEST_SEAMS
#error "a file that reads a test seam is named beside VELMORA_TEST_SEAMS in CMakeLists.txt"
#endif

namespace velmora::core {

inline constexpr bool test_seams_enabled = VELMORA_TEST_SEAMS != 0;

}  // namespace velmora::core
