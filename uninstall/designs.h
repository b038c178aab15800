// The designs of the program's two forms: the uninstall window and the COM port window.  Their
// event handlers live with the program's code.
#pragma once

#include "platform/forms/design.h"

namespace uninstall {

extern const forms::FormDesign Uninstall_Design;  // the form "Uninstall"
extern const forms::FormDesign Form1_Design;      // the form "Form1", the COM port window

}  // namespace uninstall
