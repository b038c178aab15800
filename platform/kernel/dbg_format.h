// Debug prints kept as data and formatted like printf when the log is read.
#pragma once

#include <span>

#include "platform/kernel/kernel_impl.h"

namespace kernel {

// Writes a print to the machine's debug log.  What cannot wait is done now: pointers get their
// stable numbers (the Nth distinct pointer value printed becomes 0x81000000 + 0x10 * N, in print
// order) and strings are copied, since their memory may be gone by the time the log is read.
void log_print(Kernel::Impl& k, const char* format, std::span<const kernel_detail::DbgArg> args);

}  // namespace kernel
