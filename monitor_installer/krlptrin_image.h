// What the file KRLPTRIN.DLL holds, for the system's catalogue of libraries.
#pragma once

#include "platform/win32/module_api.h"

namespace krlptrin {

const LIBRARY_IMAGE& LibraryImage();

}  // namespace krlptrin
