// Printing through KRLLPT1 as the port monitor does (overlapped writes in chunks, machine/port_job.h):
// the whole path from the program's WriteFile through KRLPTR, the USB host controller and the
// bridge's port engine to the printer on the cable, on the virtual clock.
//
// BM_PrintToFastPrinter: a 10 MiB job to a printer faster than the bus, written 4 KiB or 64 KiB at
// a time.  Counters:
//   bus_share      virtual throughput / the bus's bulk capacity (19 packets of 64 bytes a 1 ms frame)
//   printer_share  virtual throughput / the printer's rate
//   slower_share   virtual throughput / the slower of the two (the goal is at least 0.9)
//   wall_s_per_MiB wall-clock seconds per MiB (the goal is at most 0.5)
// BM_CompatibilityAndEcp: a 4 MiB job in compatibility mode (argument 0) and after negotiating
// ECP (argument 1), with the virtual bytes per second and wall seconds per MiB of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "machine/machine.h"
#include "machine/port_job.h"
#include "platform/usb/host_controller.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::uint32_t kFastPrinterRate = 2'000'000;
constexpr std::size_t kFastPrinterBuffer = 256 * 1024;
constexpr double kBusBulkBytesPerSecond = 19.0 * 64.0 * 1000.0;
constexpr std::size_t kEcpJobChunk = 64 * 1024;
constexpr ULONG kIoctlSetMode = 0x220034;
constexpr std::uint8_t kEcpMode = 3;

struct JobRun {
  double virtual_seconds = 0;
  double wall_seconds = 0;
  std::uint64_t printed = 0;
  ieee1284::Phase phase = ieee1284::Phase::Compatibility;  // the cable's phase at the end
};

// One job on a fresh machine with one bridge and a fast printer; the time runs from the job's
// start until the printer has every byte.
JobRun print_job(std::size_t bytes, std::size_t chunk, std::vector<machine::PortControl> first) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("krl-printer-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  JobRun run;
  {
    machine::MachineOptions options;
    options.folder = folder;
    machine::Machine m(options);
    machine::PrinterBridgeOptions bridge_options;
    bridge_options.printer_options.bytes_per_second = kFastPrinterRate;
    bridge_options.printer_options.buffer_size = kFastPrinterBuffer;
    devices::Printer* printer = nullptr;
    m.run("plug", [&] { printer = m.plug_bridge(bridge_options).printer; });
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    machine::PortJobOptions job_options;
    job_options.chunk = chunk;
    job_options.first = std::move(first);

    const auto wall_start = std::chrono::steady_clock::now();
    std::optional<machine::PortJob> job;
    job.emplace(m, std::move(data), job_options);
    sim::Scheduler& s = m.scheduler();
    const sim::VTime start = s.now();
    s.run_while_not([&] { return job->finished() && printer->bytes_received() >= bytes; }, start + sim::seconds(600));
    run.virtual_seconds = static_cast<double>(s.now() - start) / sim::kTicksPerSecond;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    run.printed = printer->bytes_received();
    run.phase = printer->phase();
    if (!NT_SUCCESS(job->result().status) || job->result().written != bytes) run.printed = 0;
    job.reset();
    m.shut_down();
  }
  std::filesystem::remove_all(folder);
  return run;
}

void BM_PrintToFastPrinter(benchmark::State& state) {
  constexpr std::size_t kBytes = 10 * 1024 * 1024;
  JobRun run;
  for (auto _ : state) {
    run = print_job(kBytes, static_cast<std::size_t>(state.range(0)), {});
    if (run.printed != kBytes) state.SkipWithError("the job did not reach the printer whole");
  }
  const double rate = static_cast<double>(kBytes) / run.virtual_seconds;
  state.counters["bus_share"] = rate / kBusBulkBytesPerSecond;
  state.counters["printer_share"] = rate / kFastPrinterRate;
  state.counters["slower_share"] = rate / std::min(kBusBulkBytesPerSecond, double{kFastPrinterRate});
  state.counters["virtual_s"] = run.virtual_seconds;
  state.counters["wall_s_per_MiB"] = run.wall_seconds / (kBytes / kMiB);
}
// The argument is the size of each write: one write is outstanding at a time, as from the port
// monitor.  The next write's packets move in what the frame of the last one's completion has left,
// so small writes cost no more of the bus than large ones.
BENCHMARK(BM_PrintToFastPrinter)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kSecond)->Iterations(1);

void BM_CompatibilityAndEcp(benchmark::State& state) {
  constexpr std::size_t kBytes = 4 * 1024 * 1024;
  const bool ecp = state.range(0) == 1;
  std::vector<machine::PortControl> first;
  if (ecp) first.push_back({kIoctlSetMode, {kEcpMode}});
  JobRun run;
  for (auto _ : state) {
    run = print_job(kBytes, kEcpJobChunk, first);
    if (run.printed != kBytes) state.SkipWithError("the job did not reach the printer whole");
    const auto expected = ecp ? ieee1284::Phase::EcpForward : ieee1284::Phase::Compatibility;
    if (run.phase != expected) state.SkipWithError("the job went over the cable in another mode");
  }
  state.SetLabel(ecp ? "ECP" : "compatibility");
  state.counters["virtual_bytes_per_s"] = static_cast<double>(kBytes) / run.virtual_seconds;
  state.counters["bus_share"] = static_cast<double>(kBytes) / run.virtual_seconds / kBusBulkBytesPerSecond;
  state.counters["virtual_s"] = run.virtual_seconds;
  state.counters["wall_s_per_MiB"] = run.wall_seconds / (kBytes / kMiB);
}
BENCHMARK(BM_CompatibilityAndEcp)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
