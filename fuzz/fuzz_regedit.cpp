// The REGEDIT4 reader: any text is either refused with a FormatError, changing nothing, or read;
// what was read is written out again and reads back to the same registry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  registry::Registry reg;
  try {
    reg.import_reg(text);
  } catch (const registry::FormatError&) {
    if (reg.export_reg() != registry::Registry().export_reg()) std::abort();  // a refused file changes nothing
    return 0;
  }
  const std::string written = reg.export_reg();
  registry::Registry back;
  back.import_reg(written);
  if (back.export_reg() != written) std::abort();
  return 0;
}
