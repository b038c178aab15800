// DEVTEST, a one-device driver for the device-handle tests: "\Device\DevTest" with the DOS name
// "\DosDevices\DEVTEST", direct I/O, one open handle at a time.  Reads wait until the test feeds
// bytes (or they are cancelled); writes complete 5 ms later with every byte taken; I/O controls
// as the codes below say.  It records what it was sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/kernel/held_requests.h"

namespace devtest {

// Output = the input reversed (Information = the input's length, whatever the output length), 1 ms later.
inline constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Held until cancelled.
inline constexpr ULONG kHold = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Refused at once with STATUS_INVALID_PARAMETER.
inline constexpr ULONG kRefuse = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Refused at once with a status of the driver's own, 0xF0000001.
inline constexpr ULONG kOwnStatus = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x903, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Completed with success inside the dispatch routine, which still returns STATUS_PENDING.
inline constexpr ULONG kPendingButDone = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x904, METHOD_BUFFERED, FILE_ANY_ACCESS);

inline constexpr const char* kLink = "\\DosDevices\\DEVTEST";

struct Write {
  bool mdl;            // the request came with an MDL
  const void* buffer;  // where the MDL (or the request) pointed
  std::vector<std::uint8_t> bytes;
};

struct State;
State& state();

struct State {
  std::vector<std::string> trace;  // "create", "cleanup", "close", "read N", "write N", "ioctl 0x...", "cancel"
  std::vector<Write> writes;
  testkit::HeldRequests held{[] { state().trace.push_back("cancel"); }};  // reads and held I/O controls
  bool open = false;
};

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
// Completes the oldest held read with these bytes (at most its length).  False when none is held.
bool feed(const std::vector<std::uint8_t>& bytes);

}  // namespace devtest
