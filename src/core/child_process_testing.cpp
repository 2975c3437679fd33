/*
 * Passes the tests' hook on to resume_children(), after a cancel.
 */
#include "core/child_process_testing.hpp"

#include "core/child_process.hpp"

namespace velmora::core {

void child_testing_hook::allow_children_again() {
    resume_children();
}

}  // namespace velmora::core
