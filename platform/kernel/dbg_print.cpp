// Debug print and the assertion routine.  Pointers print as stable numbers, so that logs of runs
// with the same seed are byte-identical although host addresses differ.
#include <string>

#include "platform/kernel/dbg_format.h"

namespace kernel_detail {

ULONG dbg_print(const char* format, const DbgArg* args, std::size_t count) {
  auto& k = kernel::kernel_state();
  k.scheduler.interrupt_window();
  kernel::log_print(k, format, std::span(args, count));
  return STATUS_SUCCESS;
}

}  // namespace kernel_detail

void RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PCHAR Message) {
  using kernel_detail::make_dbg_arg;
  auto& k = kernel::kernel_state();
  const char* expression = static_cast<const char*>(FailedAssertion);
  const char* file = static_cast<const char*>(FileName);
  const kernel_detail::DbgArg args[] = {make_dbg_arg(Message != nullptr ? Message : ""),
                                        make_dbg_arg(Message != nullptr ? "\n" : ""), make_dbg_arg(expression),
                                        make_dbg_arg(file), make_dbg_arg(LineNumber)};
  kernel::log_print(k, "%s%s*** Assertion failed: %s\n***   Source File: %s, line %u\n", args);
  k.verifier.report(kernel::Check::Assertion, std::string(expression) + " at " + file + ":" + std::to_string(LineNumber));
}
