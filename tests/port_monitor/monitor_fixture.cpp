/*
 * Builds each test's simulated machine in a temporary folder, loads the monitor library inside a
 * win32 program on that machine, and lets tests call the monitor's entry points from the program's
 * simulated thread through in_program. The enumerate, names and entries helpers call EnumPorts
 * twice, first for the size and then with a buffer of exactly that size, and copy the packed
 * PORT_INFO records out of it. The destructor tears down in a fixed order: ports ended, closed and
 * deleted, library freed, the program's ledger checked for leftovers, the machine shut down, and
 * verifier violations reported.
 */
#include "tests/port_monitor/monitor_fixture.h"

#include <unistd.h>

#include <cstring>

#include "platform/win32/desktop.h"
#include "tests/machine/fresh_machine.h"

namespace monitor_test {

// The folder name joins the process ID and the test's name, so tests do not share a machine
// folder; folder_ is declared before machine_, so it is built first and can be handed to the
// machine's options.
MonitorTest::MonitorTest()
    : folder_(std::filesystem::temp_directory_path() /
              ("krl-monitor-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
      machine_(machine_test::fresh_machine_options(folder_)) {
  // The destructor reads the recorded violations after shutdown and turns each one into a test
  // failure.
  machine_.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
  program_ = std::make_unique<win32::Program>(
      "MONITOR.EXE", win32::SystemServices{.kernel = &machine_.kernel(), .desktop = &machine_.desktop()});
}

MonitorTest::~MonitorTest() {
  // There is monitor state to tear down only when load() obtained the library; PortList,
  // RegistryRoot and MonitorLock are the library's globals, used directly.
  if (module_ != nullptr) {
    in_program([&] {
      // Ports of plugged devices refuse DeletePort: take them as unplugged for the clean-up.
      for (krlptrmn::PortRecord* port = krlptrmn::PortList; port != nullptr; port = port->Next) {
        // Clearing the present flag lets DeletePort succeed below; EndDocPort ends any document
        // left open, and ClosePort repeats until the open count is zero, since DeletePort refuses
        // an open port with ERROR_BUSY.
        port->Flags &= ~krlptrmn::PORT_DEVICE_PRESENT;
        monitor_.pfnEndDocPort(port);
        while (port->OpenCount != 0) monitor_.pfnClosePort(port);
      }
      // Each successful DeletePort removes the list's head, so the loop walks the list by
      // deleting; on a failure it stops, because the same head would fail again forever.
      while (krlptrmn::PortList != nullptr) {
        if (!monitor_.pfnDeletePort(nullptr, nullptr, krlptrmn::PortList->Name)) {
          ADD_FAILURE() << "DeletePort " << krlptrmn::PortList->Name << " failed with " << GetLastError();
          break;
        }
      }
      // The registry root and the lock are released by hand before the library is freed, so the
      // ledger check below sees them returned.
      LocalFree(krlptrmn::RegistryRoot);
      DeleteCriticalSection(&krlptrmn::MonitorLock);
      FreeLibrary(module_);
    });
  }
  // Anything the program still holds after the library is freed counts as a leak by the monitor
  // and is reported with its kind and count.
  for (const auto& [kind, count] : program_->ledger().holdings()) {
    ADD_FAILURE() << "the monitor left " << count << " " << kind;
  }
  // The program ends and is destroyed before the machine shuts down; the violations are read only
  // after shutdown, and the folder is removed last.
  in_program([&] { program_->end(); });
  program_.reset();
  machine_.shut_down();
  for (const kernel::Violation& v : machine_.kernel().verifier().violations()) ADD_FAILURE() << v.text;
  std::filesystem::remove_all(folder_);
}

machine::PluggedBridge& MonitorTest::plug(const machine::PrinterBridgeOptions& options) {
  machine::PluggedBridge* plugged = nullptr;
  EXPECT_TRUE(machine_.run("plug", [&] { plugged = &machine_.plug_bridge(options); }));
  return *plugged;
}

void MonitorTest::unplug(const std::string& name) {
  EXPECT_TRUE(machine_.run("unplug", [&] { machine_.unplug(name); }));
}

// The body runs while an Attach on the program is in scope; when machine_.run returns false within
// limit, the test fails with the blocked-program message.
void MonitorTest::in_program(const std::function<void()>& body, sim::VTime limit) {
  win32::Program* program = program_.get();
  ASSERT_TRUE(machine_.run("monitor", [program, &body] {
    win32::Program::Attach attached(*program);
    body();
  }, limit)) << "the program is still blocked";
}

void MonitorTest::load(const char* root) {
  in_program([&] {
    module_ = LoadLibraryA("KRLPTRMN.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
    auto initialize = reinterpret_cast<INITIALIZE_MONITOR_EX>(GetProcAddress(module_, INITIALIZE_MONITOR_EX_NAME));
    ASSERT_NE(initialize, nullptr);
    // copy.data() gives a writable string for InitializeMonitorEx; a null root is passed on as
    // null.
    std::string copy = root != nullptr ? root : "";
    EXPECT_TRUE(initialize(root != nullptr ? copy.data() : nullptr, &monitor_));
  });
}

// The first call, with no buffer, only learns needed; the second passes exactly that size, so a
// monitor that reports a wrong size fails the assert.
std::vector<BYTE> MonitorTest::enumerate(DWORD level, DWORD& returned) {
  std::vector<BYTE> buffer;
  in_program([&] {
    DWORD needed = 0;
    monitor_.pfnEnumPorts(nullptr, level, nullptr, 0, &needed, &returned);
    buffer.resize(needed);
    ASSERT_TRUE(monitor_.pfnEnumPorts(nullptr, level, buffer.data(), needed, &needed, &returned)) << GetLastError();
  });
  return buffer;
}

std::vector<std::string> MonitorTest::names() {
  DWORD returned = 0;
  const std::vector<BYTE> buffer = enumerate(1, returned);
  std::vector<std::string> found;
  for (DWORD i = 0; i < returned; ++i) {
    PORT_INFO_1 info;
    std::memcpy(&info, buffer.data() + i * sizeof(info), sizeof(info));
    // The names point into buffer, which stays alive until each std::string has been built.
    found.emplace_back(info.pName);
  }
  return found;
}

std::vector<PortEntry> MonitorTest::entries() {
  DWORD returned = 0;
  const std::vector<BYTE> buffer = enumerate(2, returned);
  std::vector<PortEntry> found;
  for (DWORD i = 0; i < returned; ++i) {
    PORT_INFO_2 info;
    std::memcpy(&info, buffer.data() + i * sizeof(info), sizeof(info));
    // A null description is shown as the text (null), so PortEntry comparisons still work.
    found.push_back({info.pPortName, info.pMonitorName, info.pDescription != nullptr ? info.pDescription : "(null)",
                     info.fPortType, info.Reserved});
  }
  return found;
}

HANDLE MonitorTest::open_port(const char* port) {
  // The name is copied because OpenPort takes a writable string; the caller must already be inside
  // in_program.
  std::string name = port;
  HANDLE handle = nullptr;
  EXPECT_TRUE(monitor_.pfnOpenPort(name.data(), &handle));
  return handle;
}

HANDLE MonitorTest::start(const char* port) {
  HANDLE handle = nullptr;
  in_program([&] {
    handle = open_port(port);
    ASSERT_TRUE(monitor_.pfnStartDocPort(handle, nullptr, 1, 1, nullptr)) << GetLastError();
  });
  return handle;
}

MonitorTest::StartedPort MonitorTest::start_on_new_bridge() {
  machine::PluggedBridge& bridge = plug();
  if (module_ == nullptr) load();
  // Enumerating makes the monitor see the new device before the port is opened.
  names();  // the new bridge's port
  // The n-th bridge plugged gets port KRLLPTn, so a third bridge gives KRLLPT3.
  const std::string port_name = "KRLLPT" + std::to_string(machine_.bridges().size());
  return {bridge, start(port_name.c_str())};
}

void MonitorTest::finish(HANDLE port) {
  in_program([&] {
    EXPECT_TRUE(monitor_.pfnEndDocPort(port));
    EXPECT_TRUE(monitor_.pfnClosePort(port));
  });
}

}  // namespace monitor_test
