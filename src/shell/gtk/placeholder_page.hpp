#pragma once

#include <span>

#include "core/embedded.hpp"

namespace velmora::shell::gtk {

// The files the "velmora" scheme serves until the built web interface is embedded.
std::span<const embedded::EmbeddedFile> placeholder_files();

}  // namespace velmora::shell::gtk
