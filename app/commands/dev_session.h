// The program that a script's `dev` commands run as: one Win32 thread (each command carries out
// its calls on a simulated thread of its own, all as that thread), its handles by the script's
// names, and for each handle the one read, write and async I/O control it may have outstanding.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/machine_thread.h"
#include "platform/win32/program.h"
#include "platform/win32/windows.h"

namespace app {

class Session;

enum class RequestKind { Read, Write, Ioctl };

// One overlapped request with what it needs until it completes: the OVERLAPPED, its event and
// the buffers the driver reads from or writes into.
struct DevRequest {
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  bool started = false;  // a request of this kind was made on the handle and not refused
  bool pending = false;  // it returned ERROR_IO_PENDING
};

struct DevHandle {
  HANDLE handle = nullptr;
  std::array<DevRequest, 3> requests;  // by RequestKind
};

struct DevSession {
  std::unique_ptr<win32::Program> program;
  std::map<std::string, std::unique_ptr<DevHandle>> handles;
  // Closed handles and refused second requests whose memory a late completion may still write.
  std::list<std::unique_ptr<DevHandle>> retired;
  std::list<std::unique_ptr<DevRequest>> spare_requests;
  unsigned opened = 0;
};

// The session's program, made on first use.
DevSession& dev_session(Session& session);
// The script ends: the handles it left open are closed and the program ends, while the machine
// still runs.
void finish_dev_session(Session& session);

// The script's commands are one thread of the program.
inline constexpr DWORD kScriptThread = 1;

// Runs `body` on the machine as the script program's thread (the programs' commands: dev, ports,
// deleteport).
template <typename Result>
Result as_script_program(Session& session, std::string_view what, std::function<Result()> body,
                         sim::VTime limit = kCommandTimeLimit) {
  win32::Program& program = *dev_session(session).program;
  return compute_on_machine<Result>(session, what, [&program, body = std::move(body)] {
    win32::Program::Attach attached(program, kScriptThread);
    return body();
  }, limit);
}

}  // namespace app
