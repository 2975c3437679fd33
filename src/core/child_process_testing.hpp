#pragma once

// Test-only hooks of the child processes. Include from tests alone.

namespace velmora::core::child_testing_hook {

// Lets children start again after cancel_children().
void allow_children_again();

}  // namespace velmora::core::child_testing_hook
