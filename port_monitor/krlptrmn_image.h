// What the file KRLPTRMN.DLL holds, for the system's catalogue of libraries.
#pragma once

#include "platform/win32/module_api.h"

namespace krlptrmn {

const LIBRARY_IMAGE& LibraryImage();

}  // namespace krlptrmn
