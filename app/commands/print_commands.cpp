// The printing commands: the spooler's port list and DeletePortA as the script's program calls
// them, print jobs, and the monitor's ReadPort and GetPrinterDataFromPort on request.
#include <optional>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/commands/dev_session.h"
#include "app/commands/machine_thread.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"
#include "platform/forms/code_page.h"
#include "platform/spooler/spooler.h"
#include "platform/spooler/winspool.h"
#include "platform/win32/code_page.h"
#include "platform/win32/desktop.h"
#include "platform/win32/windows.h"

namespace app {
namespace {

// Long enough for a cancelled job's last write (a monitor's longest stall) to come back, short of
// the limit every command has.
constexpr sim::VTime kCancelWait = sim::seconds(55);
// This is five seconds longer than kCancelWait, which leaves the job command room to finish after
// its wait.
constexpr sim::VTime kCancelLimit = sim::seconds(60);

// Gives a failure as "0 error=N" with the Win32 error in decimal.
std::string failed(DWORD error) { return "0 error=" + std::to_string(error); }

// A port description as people read it: the monitor's text is in the machine's code page.
std::string description_text(LPCSTR text, const std::string& code_page) {
  // A null description shows as an empty quoted string, not as a failure.
  if (text == nullptr) return "\"\"";
  // The text is converted to UTF-8 and then quote and backslash are escaped, so a"b prints as
  // "a\"b" and the quotes still bound it.
  const std::string utf8 = forms::to_utf8(text, code_page.c_str());
  std::string quoted = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// storage is the EnumPortsA buffer with the entries at its start. Level 1 gives names joined by
// commas; level 2 gives NAME="description" pairs joined by spaces. A null name prints as empty.
std::string port_list(DWORD level, const std::vector<std::uint64_t>& storage, DWORD count, const std::string& code_page) {
  std::string text;
  for (DWORD i = 0; i < count; ++i) {
    if (level == 1) {
      const auto* ports = reinterpret_cast<const PORT_INFO_1*>(storage.data());
      text += (i == 0 ? "" : ",") + std::string(ports[i].pName != nullptr ? ports[i].pName : "");
    } else {
      const auto* ports = reinterpret_cast<const PORT_INFO_2*>(storage.data());
      text += (i == 0 ? "" : " ") + std::string(ports[i].pPortName != nullptr ? ports[i].pPortName : "") + "=" +
              description_text(ports[i].pDescription, code_page);
    }
  }
  return text;
}

// EnumPortsA as a program calls it: with the buffer size given, or asking for the size first.
std::string list_ports(DWORD level, std::optional<DWORD> size, const std::string& code_page) {
  // Without size=, the first call passes no buffer. Success there means there are no ports, so the
  // text is empty, and any error other than ERROR_INSUFFICIENT_BUFFER is reported as is.
  DWORD needed = 0;
  DWORD returned = 0;
  DWORD bytes = size.value_or(0);
  if (!size) {
    if (EnumPortsA(nullptr, level, nullptr, 0, &needed, &returned)) return "";
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return failed(GetLastError());
    bytes = needed;
  }
  // uint64 elements keep the entries and their pointers 8-byte aligned. The extra element covers
  // the rounding down: bytes=20 gives 3 elements, which is 24 bytes.
  std::vector<std::uint64_t> storage(bytes / sizeof(std::uint64_t) + 1);  // aligned for the entries
  if (!EnumPortsA(nullptr, level, reinterpret_cast<LPBYTE>(storage.data()), bytes, &needed, &returned)) {
    const DWORD error = GetLastError();
    // With a size= that is too small, the reply adds the size the spooler asked for, e.g. "0
    // error=122 needed=N".
    return failed(error) + (error == ERROR_INSUFFICIENT_BUFFER ? " needed=" + std::to_string(needed) : "");
  }
  return port_list(level, storage, returned, code_page);
}

Action ports_command(Session& session, Arguments& args) {
  DWORD level = 1;
  // The choice index is 0 or 1, so adding 1 gives level 1 or 2.
  if (auto word = args.option("level")) level = static_cast<DWORD>(parse_choice(*word, "level", {"1", "2"}) + 1);
  std::optional<DWORD> size;
  if (auto word = args.option("size")) size = static_cast<DWORD>(parse_number(*word, kMaxDataBytes));
  return [&session, level, size] {
    // The code page is read from the machine's locale while the action runs, and then passed into
    // the program's thread by value.
    const std::string code_page = "CP" + std::to_string(win32::code_page_of(session.machine().desktop().system.locale));
    return as_script_program<std::string>(session, "ports",
                                          [level, size, code_page] { return list_ports(level, size, code_page); });
  };
}

Action deleteport_command(Session& session, Arguments& args) {
  const std::string port = parse_text(args.positional(0, "port name"));
  return [&session, port] {
    return as_script_program<std::string>(session, "deleteport", [port] {
      // DeletePortA takes a non-const string, so a writable copy of the name is passed.
      std::string name = port;
      if (!DeletePortA(nullptr, nullptr, name.data())) return failed(GetLastError());
      return std::string("1");
    });
  };
}

std::string job_line(const spooler::JobStatus& job) {
  return std::to_string(job.id) + " state=" + std::string(spooler::state_name(job.state)) +
         " written=" + std::to_string(job.written) + " error=" + std::to_string(job.error);
}

Action print_command(Session& session, Arguments& args) {
  const std::string port = parse_text(args.positional(0, "port name"));
  // The data is parsed while the command is built; it may draw on the session's random source.
  std::vector<std::uint8_t> document = parse_data(args.positional(1, "data to print"), session.random());
  std::size_t chunk = spooler::kDefaultChunk;
  if (auto word = args.option("chunk")) chunk = parse_number(*word, kMaxDataBytes);
  // Zero is refused here, because each write must carry at least one byte.
  if (chunk == 0) throw ScriptError("chunk=0: a job needs at least one byte per write");
  return [&session, port, document, chunk] {
    machine::Machine& m = session.machine();
    const unsigned id = compute_on_machine<unsigned>(session, "print", [&m, port, document, chunk] {
      // submit returns the new job's number, which is what the command prints.
      return m.spooler().submit(port, document, chunk);
    });
    return "job=" + std::to_string(id);
  };
}

enum class JobAction { Show, Retry, Cancel };

Action job_command(Session& session, Arguments& args) {
  // The number is bounded to 32 bits before it is narrowed to unsigned.
  const auto id = static_cast<unsigned>(parse_number(args.positional(0, "job number"), UINT32_MAX));
  JobAction action = JobAction::Show;
  if (args.positional_count() > 1) {
    action = parse_choice(args.positional(1, "job action"), "job action", {"retry", "cancel"}) == 0 ? JobAction::Retry
                                                                                                     : JobAction::Cancel;
  }
  std::optional<sim::VTime> wait;
  if (auto word = args.option("wait")) wait = parse_duration(*word);
  // Only 'job N' may wait; retry and cancel have no wait= of their own.
  if (wait && action != JobAction::Show) throw ScriptError("wait= goes with 'job N' alone");
  // Cancel gets its fixed limit. Show gets the wait plus the usual limit, so wait=30s allows 30s
  // plus kCommandTimeLimit; retry has no wait and gets only the usual limit.
  const sim::VTime limit = action == JobAction::Cancel ? kCancelLimit : wait.value_or(0) + kCommandTimeLimit;
  return [&session, id, action, wait, limit] {
    machine::Machine& m = session.machine();
    return compute_on_machine<std::string>(session, "job", [&m, id, action, wait] {
      spooler::Spooler& spooler = m.spooler();
      // An unknown number is a script error, not a job line.
      if (!spooler.job(id)) throw ScriptError("no job " + std::to_string(id));
      if (action == JobAction::Retry) spooler.retry(id);
      // The wait happens only when cancel reports true, so there can be a last write to wait for.
      if (action == JobAction::Cancel && spooler.cancel(id)) spooler.wait(id, kCancelWait);
      if (wait) spooler.wait(id, *wait);
      // The job is looked up again, so the line shows its state after any retry, cancel or wait.
      return job_line(*spooler.job(id));
    }, limit);
  };
}

std::string port_reply(const spooler::PortReply& reply, std::string_view count_name) {
  if (!reply.ok) return failed(reply.error);
  // A success shows the count under the name the caller gives and the bytes in hex.
  return "1 " + std::string(count_name) + "=" + std::to_string(reply.count) + " data=" + hex_data(reply.data);
}

Action readport_command(Session& session, Arguments& args) {
  const std::string port = parse_text(args.positional(0, "port name"));
  // The byte count is bounded by kMaxDataBytes.
  const auto size = static_cast<DWORD>(parse_number(args.positional(1, "byte count"), kMaxDataBytes));
  return [&session, port, size] {
    machine::Machine& m = session.machine();
    return compute_on_machine<std::string>(session, "readport", [&m, port, size] {
      return port_reply(m.spooler().read_port(port, size), "count");
    });
  };
}

Action printerdata_command(Session& session, Arguments& args) {
  const std::string port = parse_text(args.positional(0, "port name"));
  // control= is required; in= and out= are optional, with no input bytes and an output size of 0
  // when they are absent.
  const auto control_word = args.option("control");
  if (!control_word) throw ScriptError("missing control=N");
  const auto control = static_cast<DWORD>(parse_number(*control_word, UINT32_MAX));
  std::vector<std::uint8_t> input;
  if (auto word = args.option("in")) input = parse_data(*word, session.random());
  DWORD output_size = 0;
  if (auto word = args.option("out")) output_size = static_cast<DWORD>(parse_number(*word, kMaxDataBytes));
  return [&session, port, control, input, output_size] {
    machine::Machine& m = session.machine();
    return compute_on_machine<std::string>(session, "printerdata", [&m, port, control, input, output_size] {
      // The reply's count is labelled "returned" here and "count" in readport.
      return port_reply(m.spooler().printer_data(port, control, input, output_size), "returned");
    });
  };
}

}  // namespace

// The job usage has two lines, one for each form the command takes.
void add_print_commands(CommandTable& table) {
  table.add({"ports", "ports [level=1|2] [size=N]", ports_command});
  table.add({"deleteport", "deleteport NAME", deleteport_command});
  table.add({"print", "print PORT DATA [chunk=N]", print_command});
  table.add({"job", "job N [wait=DURATION]\njob N retry|cancel", job_command});
  table.add({"readport", "readport PORT N", readport_command});
  table.add({"printerdata", "printerdata PORT control=N [in=DATA] [out=N]", printerdata_command});
}

}  // namespace app
