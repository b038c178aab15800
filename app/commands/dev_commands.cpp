// The device-handle commands (dev open, ioctl, write, read, wait, cancel, close): what a Windows
// program does with a kernel device, through the Win32 calls.
#include <string>
#include <utility>

#include "app/commands/commands.h"
#include "app/commands/dev_session.h"
#include "app/commands/machine_thread.h"
#include "app/commands/names.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"

namespace app {
namespace {

// An NTSTATUS is printed as its eight hex digits, read as unsigned.
std::string status_text(NTSTATUS status) { return "status=" + hex8(static_cast<std::uint32_t>(status)); }

// A refusal shows the Win32 error next to the status the program saw last, as "error=N
// status=XXXXXXXX".
std::string refused(DWORD error, NTSTATUS status) { return "error=" + std::to_string(error) + " " + status_text(status); }

DevHandle& handle_named(Session& session, const std::string& name) {
  auto& handles = dev_session(session).handles;
  // A handle is looked up by its script name, and a closed handle has left the map, so naming it
  // is an error.
  auto it = handles.find(name);
  if (it == handles.end()) throw ScriptError("no open handle '" + name + "'");
  return *it->second;
}

// The result of a request that has completed: status, byte count and, for reads and I/O
// controls, the bytes that came back.
std::string completed(const DevRequest& request, RequestKind kind) {
  // Internal holds the request's NTSTATUS and InternalHigh its byte count, as Windows fills an
  // OVERLAPPED.
  const auto status = static_cast<NTSTATUS>(static_cast<ULONG>(request.overlapped.Internal));
  const std::size_t info = request.overlapped.InternalHigh;
  std::string text = status_text(status) + " info=" + std::to_string(info);
  if (kind == RequestKind::Write) return text;
  // No more bytes are shown than the buffer holds: info=10 with a 4-byte buffer shows 4 bytes.
  const std::size_t shown = std::min(info, request.output.size());
  const std::span<const std::uint8_t> bytes(request.output.data(), shown);
  // Reads label their bytes data= and I/O controls out=, so the two stay apart in results.
  return text + (kind == RequestKind::Read ? " data=" : " out=") + hex_data(bytes);
}

// Starts an overlapped request of `kind` on the handle.  A second one while the first is
// outstanding runs in a spare slot: if the system refuses it, its error is the result; if it
// takes it, the script has broken its one-of-each-kind rule.
std::string start(Session& session, const std::string& name, RequestKind kind, ULONG code,
                  std::vector<std::uint8_t> input, ULONG output_length) {
  DevSession& dev = dev_session(session);
  DevHandle& handle = handle_named(session, name);
  // Each handle has one slot per request kind, indexed by the RequestKind value.
  DevRequest* request = &handle.requests[static_cast<std::size_t>(kind)];
  // A completion writes its status over the STATUS_PENDING the call put there.
  const bool busy = request->pending && request->overlapped.Internal == static_cast<ULONG_PTR>(STATUS_PENDING);
  // The spare slot is kept in spare_requests, so its OVERLAPPED and buffers stay valid while the
  // system holds them, even after the error thrown below.
  if (busy) {
    dev.spare_requests.push_back(std::make_unique<DevRequest>());
    request = dev.spare_requests.back().get();
  }
  // The event is made once per slot as a manual-reset event, not signalled, and is reused by later
  // requests in that slot.
  if (request->event == nullptr) request->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Each request starts from a zeroed OVERLAPPED that carries only the slot's event.
  request->overlapped = OVERLAPPED{};
  request->overlapped.hEvent = request->event;
  request->input = std::move(input);
  // The output buffer is sized to the requested length and zeroed, so bytes the request does not
  // write read as zero.
  request->output.assign(output_length, 0);
  // started lets dev wait tell a slot that was never used from one that holds a request.
  request->started = true;
  DWORD bytes = 0;
  BOOL ok = FALSE;
  switch (kind) {
    case RequestKind::Read:
      ok = ReadFile(handle.handle, request->output.data(), output_length, &bytes, &request->overlapped);
      break;
    case RequestKind::Write:
      ok = WriteFile(handle.handle, request->input.data(), static_cast<DWORD>(request->input.size()), &bytes,
                     &request->overlapped);
      break;
    case RequestKind::Ioctl:
      ok = DeviceIoControl(handle.handle, code, request->input.empty() ? nullptr : request->input.data(),
                           static_cast<DWORD>(request->input.size()),
                           request->output.empty() ? nullptr : request->output.data(), output_length, &bytes,
                           &request->overlapped);
      break;
  }
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  // A slot counts as pending only when the call returned ERROR_IO_PENDING, which is what makes a
  // later request of the same kind use a spare slot.
  request->pending = error == ERROR_IO_PENDING;
  // Any other failure means the request was never taken, so the slot is not marked started and the
  // result is the error with the program's last status.
  if (!ok && error != ERROR_IO_PENDING) {
    request->started = false;
    return refused(error, dev.program->last_status());
  }
  // This is reached only when the system took the second request, so it is already running in the
  // spare slot when the script error is raised.
  if (busy) throw ScriptError("a second " + std::string(kind == RequestKind::Read ? "read" : kind == RequestKind::Write ? "write" : "ioctl") +
                              " on '" + name + "' while the first is outstanding");
  // Here ok is false only with ERROR_IO_PENDING, so the request is still running and dev wait
  // collects its result.
  if (!ok) return "pending";
  // A request that finished within the call is reported in the same form as one collected by dev
  // wait.
  return completed(*request, kind);
}

Action open_verb(Session& session, Arguments& args) {
  const std::string device = parse_text(args.positional(1, "device name"));
  std::string name;
  if (auto as = args.option("as")) name = chosen_name(*as, "handle name");
  return [&session, device, name]() mutable {
    DevSession& dev = dev_session(session);
    // The default name counts every handle opened so far, closed ones included, so after h1 is
    // opened and closed the next default is h2.
    if (name.empty()) name = "h" + std::to_string(dev.opened + 1);
    // A name in use, whether chosen with as= or given by default, is a script error.
    if (dev.handles.count(name) != 0) throw ScriptError("handle '" + name + "' is open already");
    return as_script_program<std::string>(session, "dev open", [&dev, device, name] {
      const std::string path = "\\\\.\\" + device;
      HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      // A failed open adds nothing to the map and counts nothing, so the next default name stays
      // the same.
      if (handle == INVALID_HANDLE_VALUE) return refused(GetLastError(), dev.program->last_status());
      auto opened = std::make_unique<DevHandle>();
      opened->handle = handle;
      // The map owns the handle's record, and with it the request slots that later calls use.
      dev.handles.emplace(name, std::move(opened));
      ++dev.opened;
      return name;
    });
  };
}

Action ioctl_verb(Session& session, Arguments& args) {
  const std::string name = parse_text(args.positional(1, "handle"));
  const auto code = static_cast<ULONG>(parse_number(args.positional(2, "I/O-control code"), UINT32_MAX));
  std::vector<std::uint8_t> input;
  if (auto in = args.option("in")) input = parse_data(*in, session.random());
  ULONG output_length = 0;
  if (auto out = args.option("out")) output_length = static_cast<ULONG>(parse_number(*out, kMaxDataBytes));
  bool async = false;
  if (args.positional_count() > 3) {
    // async is the only word allowed in this place; parse_choice rejects any other.
    parse_choice(args.positional(3, "async"), "ioctl form", {"async"});
    async = true;
  }
  return [&session, name, code, input, output_length, async] {
    return as_script_program<std::string>(session, "dev ioctl", [&session, name, code, input, output_length, async] {
      // An async I/O control goes through start and its one-request-per-kind rule.
      if (async) return start(session, name, RequestKind::Ioctl, code, input, output_length);
      DevHandle& handle = handle_named(session, name);
      std::vector<std::uint8_t> in = input;
      std::vector<std::uint8_t> out(output_length);
      DWORD returned = 0;
      const BOOL ok = DeviceIoControl(handle.handle, code, in.empty() ? nullptr : in.data(),
                                      static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                                      output_length, &returned, nullptr);
      // The status is the program's last one whether or not the call succeeded, and the error is
      // added only when it failed.
      std::string text = status_text(dev_session(session).program->last_status());
      if (!ok) text += " error=" + std::to_string(GetLastError());
      // The output is cut to the count the call returned, so only the bytes it wrote are shown.
      out.resize(std::min<std::size_t>(returned, out.size()));
      return text + " info=" + std::to_string(returned) + " out=" + hex_data(out);
    });
  };
}

Action write_verb(Session& session, Arguments& args) {
  const std::string name = parse_text(args.positional(1, "handle"));
  std::vector<std::uint8_t> data = parse_data(args.positional(2, "data to write"), session.random());
  return [&session, name, data] {
    return as_script_program<std::string>(session, "dev write",
                                   [&session, name, data] { return start(session, name, RequestKind::Write, 0, data, 0); });
  };
}

Action read_verb(Session& session, Arguments& args) {
  const std::string name = parse_text(args.positional(1, "handle"));
  const auto length = static_cast<ULONG>(parse_number(args.positional(2, "byte count"), kMaxDataBytes));
  return [&session, name, length] {
    return as_script_program<std::string>(session, "dev read",
                                   [&session, name, length] { return start(session, name, RequestKind::Read, 0, {}, length); });
  };
}

Action wait_verb(Session& session, Arguments& args) {
  const std::string name = parse_text(args.positional(1, "handle"));
  const auto kind =
      static_cast<RequestKind>(parse_choice(args.positional(2, "request kind"), "request kind", {"read", "write", "ioctl"}));
  sim::VTime within = 0;
  // Without within= the wait is zero, which only checks whether the request has finished.
  if (auto w = args.option("within")) within = parse_duration(*w);
  return [&session, name, kind, within] {
    return as_script_program<std::string>(session, "dev wait", [&session, name, kind, within] {
      DevHandle& handle = handle_named(session, name);
      DevRequest& request = handle.requests[static_cast<std::size_t>(kind)];
      if (!request.started) throw ScriptError("nothing was started to wait for on '" + name + "'");
      // The outcome of the wait is not used; GetOverlappedResult below, with bWait FALSE, decides
      // the result.
      WaitForSingleObject(request.event, static_cast<DWORD>(sim::to_milliseconds(within)));
      DWORD bytes = 0;
      // ERROR_IO_INCOMPLETE means the request is still running; any other outcome is reported from
      // the status and count in the OVERLAPPED.
      if (!GetOverlappedResult(handle.handle, &request.overlapped, &bytes, FALSE) &&
          GetLastError() == ERROR_IO_INCOMPLETE)
        return std::string("pending");
      return completed(request, kind);
    }, within + kCommandTimeLimit);
  };
}

Action cancel_verb(Session& session, Arguments& args) {
  const std::string name = parse_text(args.positional(1, "handle"));
  return [&session, name] {
    return as_script_program<std::string>(session, "dev cancel", [&session, name] {
      // The result is ok whatever CancelIo returns; the cancelled requests' outcomes are read with
      // dev wait.
      CancelIo(handle_named(session, name).handle);
      return std::string("ok");
    });
  };
}

Action close_verb(Session& session, Arguments& args) {
  const std::string name = parse_text(args.positional(1, "handle"));
  return [&session, name] {
    return as_script_program<std::string>(session, "dev close", [&session, name] {
      DevSession& dev = dev_session(session);
      DevHandle& handle = handle_named(session, name);
      CloseHandle(handle.handle);
      auto it = dev.handles.find(name);
      // The closed handle's record moves to retired instead of being destroyed, so its request
      // slots and their events stay until finish_dev_session closes the events.
      dev.retired.push_back(std::move(it->second));
      dev.handles.erase(it);
      return std::string("ok");
    });
  };
}

Action dev_command(Session& session, Arguments& args) {
  static const std::vector<Verb> verbs = {{"open", open_verb},   {"ioctl", ioctl_verb},   {"write", write_verb},
                                          {"read", read_verb},   {"wait", wait_verb},     {"cancel", cancel_verb},
                                          {"close", close_verb}};
  return parse_verb(verbs, "dev", session, args);
}

}  // namespace

DevSession& dev_session(Session& session) {
  // The session's program is made on the first dev command and kept for the rest of the script.
  if (session.dev == nullptr) {
    machine::Machine& m = session.machine();
    session.dev = std::make_shared<DevSession>();
    // A program on the machine's desktop, as every program there: the registry, the drives and
    // the user are there for it.
    session.dev->program = std::make_unique<win32::Program>(
        "script", win32::SystemServices{.kernel = &m.kernel(), .serial_stack = &m.serial_stack(), .desktop = &m.desktop()});
  }
  return *session.dev;
}

void finish_dev_session(Session& session) {
  if (session.dev == nullptr) return;
  // The lambda holds its own shared_ptr, so the DevSession stays alive while the machine runs it.
  std::shared_ptr<DevSession> dev = session.dev;
  run_on_machine(session, "end of the script's program", [dev] {
    // Attach is held as a local object for the whole lambda, so every call below runs with the
    // program attached under kScriptThread.
    win32::Program::Attach attached(*dev->program, kScriptThread);
    // The script's thread ends: its requests still outstanding are cancelled, as the system does
    // when a thread exits, and what it left open is closed as at a program's exit.
    for (auto& [name, handle] : dev->handles) {
      CancelIo(handle->handle);
      CloseHandle(handle->handle);
    }
    // exchange sets the slot's event to null as it is closed, so no event is closed twice.
    auto close_events = [](DevRequest& request) {
      if (request.event != nullptr) CloseHandle(std::exchange(request.event, nullptr));
    };
    // Events are closed only after every handle has been cancelled and closed above.
    for (auto& [name, handle] : dev->handles)
      for (DevRequest& r : handle->requests) close_events(r);
    for (auto& handle : dev->retired)
      for (DevRequest& r : handle->requests) close_events(r);
    for (auto& request : dev->spare_requests) close_events(*request);
    // The program is ended last, once its handles and events are closed.
    dev->program->end();
  });
}

void add_dev_commands(CommandTable& table) {
  table.add({"dev",
             "dev open NAME [as=H]\n"
             "dev ioctl H CODE [in=DATA] [out=N] [async]\n"
             "dev write H DATA\n"
             "dev read H N\n"
             "dev wait H read|write|ioctl [within=DURATION]\n"
             "dev cancel H\n"
             "dev close H",
             dev_command});
}

}  // namespace app
