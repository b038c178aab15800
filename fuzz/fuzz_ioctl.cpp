// The serial driver's device I/O-control entry, with random codes and buffers, on a machine with
// one adapter plugged (made once, as the driver keeps running between requests).  The input is
// a selector (one of the driver's five codes, or the raw code that follows), the code (4 bytes,
// little-endian), the output buffer's length (2 bytes) and the input buffer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <exception>
#include <span>

#include "app/commands/serial_ops.h"
#include "app/script/session.h"
#include "machine/machine.h"

namespace {

struct Bench {
  Bench()
      : folder(std::filesystem::temp_directory_path() / "krl-fuzz-ioctl"),
        machine(std::make_unique<machine::Machine>(machine::MachineOptions{.folder = folder, .seed = 1})),
        session(machine.get(), 1) {
    machine::SerialAdapterOptions adapter;
    adapter.name = "s1";
    adapter.port_number = "5";
    machine->run("plug", [this, &adapter] { machine->plug_serial(adapter); });
  }
  std::filesystem::path folder;
  std::unique_ptr<machine::Machine> machine;
  app::Session session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bench bench;
  if (size < 7) return 0;
  const ULONG raw = static_cast<ULONG>(data[1]) | static_cast<ULONG>(data[2]) << 8 |
                    static_cast<ULONG>(data[3]) << 16 | static_cast<ULONG>(data[4]) << 24;
  const ULONG code = data[0] < 5 ? 0x222000 + 4U * data[0] : raw;
  const ULONG output_length = static_cast<ULONG>(data[5] | data[6] << 8);
  try {
    app::io_control(bench.session, "s1", code, std::span(data + 7, size - 7), output_length);
  } catch (const std::exception&) {
    // Refused by the machine (a buffer larger than a request may carry): not the driver's to see.
  }
  return 0;
}
