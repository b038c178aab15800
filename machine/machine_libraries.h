// The package's libraries ("DLLs") this build carries: their images join the process-wide
// catalogue, so that LoadLibraryA finds them on any machine whose system folder holds their files.
#pragma once

namespace machine {

void register_libraries();

}  // namespace machine
