// The package's libraries ("DLLs") this build carries: their images join the process-wide
// catalogue, and their files lie in the machine's system folder, as the package's setup leaves
// them, so that LoadLibraryA finds them.
#pragma once

namespace win32 {
class Drives;
}

namespace machine {

// Puts a library file back only where it is missing.
void prepare_libraries(win32::Drives& drives);

}  // namespace machine
