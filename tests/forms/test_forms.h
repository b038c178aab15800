// Two small forms for the tests, shaped like a program's main window and the window it opens:
// their handlers record what ran, in order.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/forms.h"

namespace forms::test {

std::vector<std::string>& journal();

extern const FormModule kMain;
extern const FormModule kPorts;

}  // namespace forms::test
