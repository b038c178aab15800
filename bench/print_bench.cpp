// What printing a 10 MiB job costs through the whole path: the spooler's thread, the port monitor
// KRLPTRMN, the printer-port driver KRLPTR, the USB host controller, the bridge and its IEEE 1284
// cable to the printer model.  One machine, the monitor installed and a bridge plugged once; each
// iteration prints 10 MiB and checks that the printer took exactly that.  Arguments: the printer's
// rate in bytes a second (100,000 is the model's own; 4,000,000 leaves the bus the slower), and the
// bytes the spooler gives each WritePort (4096 is its own; each write is one transfer of the
// driver's, so fewer, larger writes leave fewer gaps on the bus).
// Counters:
//   wall_s_per_MiB    wall-clock seconds per MiB
//   virtual_s_per_MiB virtual seconds per MiB, from the job's queueing to its last byte at the printer
//   bytes_per_s       virtual throughput
//   limit_bytes_per_s the slower of the bus (19 packets of 64 bytes a 1 ms frame) and the printer
//   share_of_limit    bytes_per_s / limit_bytes_per_s (the goal: at least 0.9)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/cli/print_path.h"
#include "devices/printer/printer.h"
#include "devices/printer_bridge/descriptors.h"
#include "machine/machine.h"
#include "platform/usb/host_controller.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::size_t kJobBytes = 10 * 1024 * 1024;

double bus_bytes_per_second() {
  const std::size_t packets = usb::HostController::kFrameBudget / (devices::kBridgeMaxPacket + usb::HostController::kPacketOverhead);
  return static_cast<double>(packets * devices::kBridgeMaxPacket) * sim::kTicksPerSecond /
         static_cast<double>(usb::HostController::kFrame);
}

void PrintTenMiB(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("krl-print-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  machine::Machine m(machine::MachineOptions{folder, 1, std::nullopt});
  devices::Printer* printer = nullptr;
  m.run("set up", [&m, &printer, rate] {
    app::ensure_port_monitor(m);
    machine::PrinterBridgeOptions options;
    options.name = "p1";
    options.printer_options.bytes_per_second = rate;
    printer = m.plug_bridge(options).printer;
    app::spooler_ports(m);
  });
  std::vector<std::uint8_t> document(kJobBytes);
  std::mt19937 generator(7);
  for (std::uint8_t& byte : document) byte = static_cast<std::uint8_t>(generator());

  double wall = 0, virtual_seconds = 0, moved = 0;
  for (auto _ : state) {
    std::size_t offset = 0;
    bool same = true;
    app::JobWatch watch;
    watch.chunk = static_cast<std::size_t>(state.range(1));
    watch.printed = [&](std::span<const std::uint8_t> bytes) {
      same = same && offset + bytes.size() <= document.size() &&
             std::equal(bytes.begin(), bytes.end(), document.begin() + static_cast<std::ptrdiff_t>(offset));
      offset += bytes.size();
    };
    app::JobProgress end;
    const auto wall_start = std::chrono::steady_clock::now();
    const bool finished = printer != nullptr && m.run("print", [&] {
      end = app::print_and_watch(m, *printer, app::kDefaultPrintPort, document, watch);
    }, app::print_time_limit(kJobBytes, rate));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    virtual_seconds += static_cast<double>(end.elapsed) / sim::kTicksPerSecond;
    moved += static_cast<double>(end.received) / kMiB;
    if (!finished || end.job.state != spooler::JobState::Done || !same || offset != kJobBytes) {
      state.SkipWithError("the printer did not take exactly the job");
      break;
    }
  }
  m.shut_down();
  std::filesystem::remove_all(folder);
  if (moved == 0) return;
  const double bytes_per_second = moved * kMiB / virtual_seconds;
  const double limit = std::min(bus_bytes_per_second(), static_cast<double>(rate));
  state.counters["wall_s_per_MiB"] = wall / moved;
  state.counters["virtual_s_per_MiB"] = virtual_seconds / moved;
  state.counters["bytes_per_s"] = bytes_per_second;
  state.counters["limit_bytes_per_s"] = limit;
  state.counters["share_of_limit"] = bytes_per_second / limit;
}
BENCHMARK(PrintTenMiB)->ArgsProduct({{100'000, 4'000'000}, {4096, 16384, 65536}})->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
