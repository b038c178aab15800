// The libraries this build carries, by file name: what LoadLibraryA finds once the machine's drive
// holds a file of that name.  The code of a library exists once per process, so the catalogue is
// process-wide; each program that loads a library gets its own module (instance, load count).
#pragma once

#include <string_view>

#include "platform/win32/module_api.h"

namespace win32 {

// Registers (or replaces) the image under its FileName, compared without regard to case.
void register_library(const LIBRARY_IMAGE& image);
// The image registered under that file name, or null.
const LIBRARY_IMAGE* find_library(std::string_view file_name);

}  // namespace win32
