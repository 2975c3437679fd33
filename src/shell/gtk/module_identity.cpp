#include "build_identity.hpp"

// The build this module belongs to. The program reads it from the file before loading it, so it
// lives in a section of its own (shell::window_module_identity_section) rather than behind a
// symbol that only a loaded module could answer.
extern "C" __attribute__((used, section(".velmora_identity"))) const char
    velmora_gtk_build_identity[] = VELMORA_BUILD_IDENTITY;
