#pragma once

// Content types of the files the shell serves.

#include <string_view>

namespace velmora::shell {

// The Content-Type the shell's schemes serve a file name with (by extension, case-insensitive).
std::string_view content_type_for(std::string_view file_name);

}  // namespace velmora::shell
