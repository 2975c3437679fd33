#pragma once

// Test-only hooks of the child processes, defined in the test hooks library that only test
// programs link (child_process_testing.cpp).

namespace velmora::core::child_testing_hook {

// Lets children start again after cancel_children().
void allow_children_again();

}  // namespace velmora::core::child_testing_hook
