// Uninstall: the package's desktop program.  Its uninstall window removes the installed models'
// setup information files and registry keys and offers a restart; its COM port window changes and
// removes the COM numbers of the USB serial adapters.
//
// The program is its two forms; a run is a forms::Application made of them and started with the
// form "Uninstall", on a thread of a program whose current directory holds unins.dat.
#pragma once

#include "platform/forms/design.h"

namespace uninstall {

// The uninstall window, "Uninstall Program": its design and its event handlers.
extern const forms::FormModule Uninstall_Module;
// The COM port window, "Change and Remove COM Port Utility".
extern const forms::FormModule Form1_Module;

inline constexpr const char* kStartForm = "Uninstall";

}  // namespace uninstall
