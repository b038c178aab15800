// What moving data through the whole stack costs: the stream of krlbay (the port's Write and
// Read, KRLUSB's pumps, the USB host controller, two adapters' UARTs and a null-modem cable, a
// second host at the far end) at 115200 baud 8N1, 1 MiB each way per iteration (91 s of line time).  Counters, per
// MiB moved (both ways counted):
//   wall_s_per_MiB  wall-clock seconds
//   cpu_s_per_MiB   host CPU seconds of the whole process (simulated threads are host threads)
//   virtual_s       virtual seconds one iteration took
//   virtual_x       virtual seconds per wall second (the goal: at least 1000)
//   virtual_x_cpu   virtual seconds per CPU second of the process (the same, without other
//                   programs' share of a busy machine)
// so that a change to any layer can be compared against these figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "machine/serial_stream.h"
#include "platform/vcomm/port_host.h"
#include "platform/vcomm/serial_stack.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Two adapters joined by a null-modem cable, and COM5 on the first open at 115200 8N1.
class NullModemMachine {
 public:
  NullModemMachine()
      : folder_(std::filesystem::temp_directory_path() / ("krl-stream-bench-" + std::to_string(::getpid()))),
        machine_(options(folder_)) {
    machine_.run("set up", [this] {
      machine::SerialAdapterOptions near;
      near.name = "s1";
      near.port_number = "5";
      machine_.plug_serial(near);
      machine::SerialAdapterOptions far;
      far.name = "s2";
      far.port_number = "6";
      machine_.plug_serial(far);
      machine_.plug_line("s1", machine::LinePlugKind::NullModem, "s2");
      machine_.port_host().create_port("COM5", 0, 0, 0);
      port_ = machine_.serial_stack().open("COM5").port;
      if (port_ == nullptr) return;
      port_->call(&_PortFunctions::pPortSetup, static_cast<PUCHAR>(nullptr), ULONG{4096}, static_cast<PUCHAR>(nullptr),
                  ULONG{0});
      _DCB dcb{};
      port_->call(&_PortFunctions::pPortGetCommState, &dcb);
      dcb.BaudRate = 115200;
      dcb.ByteSize = 8;
      dcb.Parity = 0;
      dcb.StopBits = 0;
      port_->call(&_PortFunctions::pPortSetCommState, &dcb, fBaudRate | fByteSize | fbParity | fStopBits);
    });
  }
  ~NullModemMachine() {
    machine_.shut_down();
    std::filesystem::remove_all(folder_);
  }

  machine::Machine& machine() { return machine_; }
  vcomm::OpenPort* port() { return port_; }

 private:
  static machine::MachineOptions options(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    machine::MachineOptions o;
    o.folder = folder;
    return o;
  }

  std::filesystem::path folder_;
  machine::Machine machine_;
  vcomm::OpenPort* port_ = nullptr;
};

void SerialStreamNullModem(benchmark::State& state) {
  NullModemMachine bench;
  machine::Machine& m = bench.machine();
  if (bench.port() == nullptr) {
    state.SkipWithError("COM5 did not open");
    return;
  }
  machine::StreamOptions options;
  options.bytes = static_cast<std::size_t>(state.range(0));
  double wall = 0, cpu = 0, virtual_seconds = 0, moved = 0;
  for (auto _ : state) {
    options.seed++;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const sim::VTime virtual_start = m.scheduler().now();
    // Shared with the thread, which may still end after a missed limit, while the machine shuts down.
    auto outcome = std::make_shared<machine::TransferResult>();
    vcomm::OpenPort* port = bench.port();
    const bool finished = m.run("stream", [&m, port, options, outcome] { *outcome = machine::run_stream(m, *port, "s1", options); },
                                machine::stream_time_limit(m, "s1", options) + sim::seconds(30));
    const machine::TransferResult& result = *outcome;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    cpu += process_cpu_seconds() - cpu_start;
    virtual_seconds += static_cast<double>(m.scheduler().now() - virtual_start) / sim::kTicksPerSecond;
    moved += static_cast<double>(result.out.matched + result.in.matched) / kMiB;
    if (!finished || result.lost() != 0 || result.corrupt() != 0) {
      state.SkipWithError("the stream did not move every byte intact");
      return;
    }
  }
  state.counters["wall_s_per_MiB"] = wall / moved;
  state.counters["cpu_s_per_MiB"] = cpu / moved;
  state.counters["virtual_s"] = virtual_seconds / static_cast<double>(state.iterations());
  state.counters["virtual_x"] = virtual_seconds / wall;
  state.counters["virtual_x_cpu"] = virtual_seconds / cpu;
}
BENCHMARK(SerialStreamNullModem)->Arg(1024 * 1024)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
