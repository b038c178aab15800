// A port monitor library for the spooler's tests: it lists the ports a test gives it, records
// every call the spooler makes, and answers WritePort as the test queues it.  TestMonitor<N> are
// separate libraries (each with its own globals), so that a test can load more than one.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/sim/scheduler.h"
#include "platform/spooler/monitor_interface.h"
#include "platform/spooler/winspool.h"
#include "platform/win32/windows.h"

namespace testmon {

// What the next WritePort on a port does; with none queued it takes everything.
struct WriteOutcome {
  // Take is the default, so a port with an empty queue accepts the whole buffer. Nothing reports
  // success with zero bytes written, and Fail returns FALSE with value as the last error.
  enum class Kind { Take, Nothing, Fail } kind = Kind::Take;
  DWORD value = 0;  // Take: at most this many bytes; Fail: the error
};
// take(4) against a 10-byte write reports 4 bytes written and appends only those 4 bytes to
// received.
inline WriteOutcome take(DWORD bytes) { return {WriteOutcome::Kind::Take, bytes}; }
inline WriteOutcome nothing() { return {WriteOutcome::Kind::Nothing, 0}; }
inline WriteOutcome fail(DWORD error) { return {WriteOutcome::Kind::Fail, error}; }

// A handle from OpenPort is the address of this entry inside state.ports, so the other calls reach
// the port without a lookup.
struct TestPort {
  std::string name;
  std::string description;
  // WritePort consumes these front first, one per call, whatever the size of that call.
  std::deque<WriteOutcome> outcomes;
  std::string received;  // every byte WritePort took
  bool open = false;     // between OpenPort and ClosePort
  bool started = false;  // between StartDocPort and EndDocPort
};

struct MonitorState {
  std::string monitor_name = "Test Monitor";
  std::string root;                  // what InitializeMonitorEx was given
  std::vector<TestPort> ports;       // fixed before the spooler loads the monitor
  std::vector<std::string> calls;    // "OpenPort TEST1", "WritePort TEST1 4", ...
  std::vector<sim::VTime> write_times;  // when each WritePort was called
  DWORD write_milliseconds = 0;      // how long each WritePort takes
  HLOCAL kept = nullptr;             // a block the monitor keeps for the spooler's lifetime
};

template <int N>
struct TestMonitor {
  // Tests set ports before the spooler loads the monitor and read calls afterwards; nothing in
  // this struct resets it.
  static inline MonitorState state;

  // The match is case-insensitive through lstrcmpiA, so "test1" finds TEST1. The first match wins,
  // and an unknown name gives nullptr.
  static TestPort* find(LPCSTR name) {
    for (TestPort& port : state.ports) {
      if (lstrcmpiA(port.name.c_str(), name) == 0) return &port;
    }
    return nullptr;
  }
  // There is no check here: the handle must be one that OpenPort returned for a port still held in
  // state.ports.
  static TestPort& port_of(HANDLE handle) { return *static_cast<TestPort*>(handle); }
  static void record(const std::string& call) { state.calls.push_back(call); }

  // Strings are laid downward from the end of the caller's buffer while the structures fill it
  // from the front. Each call moves string_end down by the text plus its terminator and returns
  // where the copy starts.
  static LPSTR pack(LPBYTE& string_end, const std::string& text) {
    string_end -= text.size() + 1;
    std::memcpy(string_end, text.c_str(), text.size() + 1);
    return reinterpret_cast<LPSTR>(string_end);
  }

  static BOOL EnumPorts(LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    std::size_t bytes = 0;
    for (const TestPort& port : state.ports) {
      // Each port needs its structure plus its strings, each with a terminator; level 2 has three
      // strings, hence the +3. Any level other than 1 is sized and filled as level 2.
      bytes += level == 1 ? sizeof(PORT_INFO_1) + port.name.size() + 1
                          : sizeof(PORT_INFO_2) + port.name.size() + port.description.size() + state.monitor_name.size() + 3;
    }
    *needed = static_cast<DWORD>(bytes);
    *returned = 0;
    // needed is set before this check, so a caller can probe with size 0, read needed, and call
    // again. returned stays 0 on failure.
    if (size < bytes) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // Because size is at least the computed total, the strings packed downward from buffer + size
    // cannot reach the structure array.
    LPBYTE string_end = buffer + size;
    for (std::size_t i = 0; i < state.ports.size(); ++i) {
      const TestPort& port = state.ports[i];
      if (level == 1) {
        reinterpret_cast<PORT_INFO_1*>(buffer)[i].pName = pack(string_end, port.name);
      } else {
        PORT_INFO_2& info = reinterpret_cast<PORT_INFO_2*>(buffer)[i];
        // The three strings are packed in this order, so in memory the description ends up lowest
        // and the port name highest.
        info.pPortName = pack(string_end, port.name);
        info.pMonitorName = pack(string_end, state.monitor_name);
        info.pDescription = pack(string_end, port.description);
        info.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
        info.Reserved = 0;
      }
    }
    *returned = static_cast<DWORD>(state.ports.size());
    return TRUE;
  }

  static BOOL OpenPort(LPSTR name, LPHANDLE handle) {
    record(std::string("OpenPort ") + name);
    TestPort* port = find(name);
    // An unknown name is still recorded, but the call fails without setting a last error or
    // touching the handle.
    if (port == nullptr) return FALSE;
    port->open = true;
    *handle = port;
    return TRUE;
  }

  static BOOL StartDocPort(HANDLE handle, LPSTR, DWORD job, DWORD level, LPBYTE info) {
    TestPort& port = port_of(handle);
    // Only DOC_INFO_1 is read, whatever level says, and its pDatatype goes straight into the
    // recorded line.
    const auto* doc = reinterpret_cast<const DOC_INFO_1*>(info);
    record("StartDocPort " + port.name + " job=" + std::to_string(job) + " level=" + std::to_string(level) + " " +
           doc->pDatatype);
    port.started = true;
    return TRUE;
  }

  static BOOL WritePort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
    TestPort& port = port_of(handle);
    record("WritePort " + port.name + " " + std::to_string(size));
    // The time is taken before the delay, so write_times marks when each call began.
    state.write_times.push_back(sim::Scheduler::current().now());
    if (state.write_milliseconds != 0) Sleep(state.write_milliseconds);
    // If the queue has an entry, its front replaces the default of taking the whole buffer.
    WriteOutcome outcome = take(size);
    if (!port.outcomes.empty()) {
      outcome = port.outcomes.front();
      port.outcomes.pop_front();
    }
    *written = 0;
    if (outcome.kind == WriteOutcome::Kind::Fail) {
      SetLastError(outcome.value);
      return FALSE;
    }
    // Take is capped at the buffer size: take(100) on a 4-byte write yields 4. Nothing falls
    // through with 0 and appends nothing.
    if (outcome.kind == WriteOutcome::Kind::Take) *written = std::min(size, outcome.value);
    port.received.append(reinterpret_cast<const char*>(buffer), *written);
    return TRUE;
  }

  static BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
    TestPort& port = port_of(handle);
    record("ReadPort " + port.name + " " + std::to_string(size));
    // Every read answers the same four bytes, cut to the caller's size, so size 2 gives "ba". No
    // terminator is written.
    const std::string answer = "back";
    *read = std::min<DWORD>(size, static_cast<DWORD>(answer.size()));
    std::memcpy(buffer, answer.data(), *read);
    return TRUE;
  }

  static BOOL EndDocPort(HANDLE handle) {
    record("EndDocPort " + port_of(handle).name);
    port_of(handle).started = false;
    return TRUE;
  }

  static BOOL ClosePort(HANDLE handle) {
    record("ClosePort " + port_of(handle).name);
    port_of(handle).open = false;
    return TRUE;
  }

  static BOOL DeletePort(LPSTR, HWND, LPSTR name) {
    record(std::string("DeletePort ") + name);
    TestPort* port = find(name);
    if (port == nullptr) {
      SetLastError(ERROR_UNKNOWN_PORT);
      return FALSE;
    }
    // An open port cannot be deleted; the call has already been recorded.
    if (port->open) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    // The pointer is turned back into an index for the erase, and the port no longer appears in
    // later EnumPorts results.
    state.ports.erase(state.ports.begin() + (port - state.ports.data()));
    return TRUE;
  }

  // Control 17 gives "ID:" and the port's name; others fail with ERROR_INVALID_PARAMETER.
  static BOOL GetPrinterDataFromPort(HANDLE handle, DWORD control, LPSTR, LPSTR, DWORD, LPSTR out, DWORD out_size,
                                     LPDWORD returned) {
    TestPort& port = port_of(handle);
    record("GetPrinterDataFromPort " + port.name + " " + std::to_string(control));
    if (control != 17) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // For port TEST1 this is "ID:TEST1", eight bytes. With out_size 5 the caller gets "ID:TE" and
    // returned 5, with no terminator.
    const std::string id = "ID:" + port.name;
    *returned = std::min<DWORD>(out_size, static_cast<DWORD>(id.size()));
    std::memcpy(out, id.data(), *returned);
    return TRUE;
  }

  static BOOL SetPortTimeOuts(HANDLE handle, LPCOMMTIMEOUTS timeouts, DWORD) {
    // Only the write timeout constant is recorded, and any values are accepted.
    record("SetPortTimeOuts " + port_of(handle).name + " " + std::to_string(timeouts->WriteTotalTimeoutConstant));
    return TRUE;
  }

  static BOOL InitializeMonitorEx(LPSTR root, LPMONITOR monitor) {
    state.root = root;
    // The block is allocated on each initialization and held in state.kept.
    state.kept = LocalAlloc(LPTR, 16);
    *monitor = MONITOR{&EnumPorts,  &OpenPort,  nullptr,     &StartDocPort, &WritePort,
                       &ReadPort,   &EndDocPort, &ClosePort, nullptr,       nullptr,
                       &DeletePort, &GetPrinterDataFromPort, &SetPortTimeOuts};
    // The table is positional: its entries must follow the MONITOR field order, and the null slots
    // are functions this monitor does not supply.
    return TRUE;
  }

  static BOOL DllEntryPoint(HINSTANCE, DWORD, LPVOID) { return TRUE; }
  static void LoadTimeState() {}

  // This is the single export looked up by name, and it points at this instantiation's
  // InitializeMonitorEx.
  static inline const LIBRARY_EXPORT exports[] = {
      {INITIALIZE_MONITOR_EX_NAME, reinterpret_cast<FARPROC>(&InitializeMonitorEx)}};
  // The 1 is the number of entries in exports.
  static LIBRARY_IMAGE image(LPCSTR file_name) { return {file_name, &DllEntryPoint, &LoadTimeState, exports, 1, nullptr, 0}; }
};

// A library without the monitor's export.
inline BOOL NoExportEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
inline void NoExportLoadTimeState() {}
// The image has the same shape as TestMonitor::image but no exports and a count of 0, for tests of
// a library that lacks the monitor's entry point.
inline LIBRARY_IMAGE no_export_image(LPCSTR file_name) {
  return {file_name, &NoExportEntry, &NoExportLoadTimeState, nullptr, 0, nullptr, 0};
}

}  // namespace testmon
