// KRLPTRMN loaded by a program of a fresh machine, as the spooler loads it, with printer bridges
// plugged in.  At the end every port is deleted through DeletePort and the library freed: the
// program must then hold nothing, so a block or handle the monitor loses fails the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/spooler/monitor_interface.h"
#include "platform/win32/program.h"
#include "platform/win32/windows.h"
#include "port_monitor/krlptrmn.h"

namespace monitor_test {

inline constexpr char kRoot[] = "System\\CurrentControlSet\\Control\\Print\\Monitors\\KRL Device Bay Port Monitor";
inline constexpr char kPrintPorts[] = "System\\CurrentControlSet\\Control\\Print\\Ports";
inline constexpr char kMonitorName[] = "KRL Device Bay Port Monitor";

struct PortEntry {
  std::string name;
  std::string monitor;
  std::string description;
  DWORD type = 0;
  DWORD reserved = 0;
  bool operator==(const PortEntry&) const = default;
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest();
  ~MonitorTest() override;

  machine::PluggedBridge& plug(const machine::PrinterBridgeOptions& options = {});
  void unplug(const std::string& name);
  // LoadLibraryA and InitializeMonitorEx with this registry root (null: none).
  void load(const char* root = kRoot);
  // Runs `body` as the program on a simulated thread of the machine.
  void in_program(const std::function<void()>& body, sim::VTime limit = sim::seconds(600));

  // EnumPorts with a buffer that fits.
  std::vector<BYTE> enumerate(DWORD level, DWORD& returned);
  std::vector<std::string> names();
  std::vector<PortEntry> entries();
  // OpenPort, from the program's thread.
  HANDLE open_port(const char* port = "KRLLPT1");
  // OpenPort and StartDocPort; null (with a test failure) when either fails.
  HANDLE start(const char* port = "KRLLPT1");
  void finish(HANDLE port);
  // A further bridge plugged in (the monitor loaded when it is not yet) and a document started
  // on its port: one fresh port for each case of a table.
  struct StartedPort {
    machine::PluggedBridge& bridge;
    HANDLE port;
  };
  StartedPort start_on_new_bridge();

  bool key_exists(const std::string& path) { return machine_.registry().key_exists("HKEY_LOCAL_MACHINE\\" + path); }
  static krlptrmn::PortRecord* record(HANDLE port) { return static_cast<krlptrmn::PortRecord*>(port); }
  // Milliseconds of virtual time since `start` (from a simulated thread).
  std::int64_t elapsed_ms(sim::VTime start) { return sim::to_milliseconds(machine_.scheduler().now() - start); }

  std::filesystem::path folder_;
  machine::Machine machine_;
  std::unique_ptr<win32::Program> program_;
  HMODULE module_ = nullptr;
  MONITOR monitor_ = {};
};

}  // namespace monitor_test
