// The port functions that report and adjust: clearerror, geterror, properties, escape and
// modemstatus.
#include <optional>
#include <string>

#include "app/commands/commands.h"
#include "app/commands/port_ops.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"

namespace app {
namespace {

// A port function's outcome with the record or word it filled in.
template <typename Filled>
struct Answer {
  // The record starts value-initialized, and each command below shows it only when the port
  // function returned nonzero, so a failing call never has its contents printed.
  PortOutcome outcome;
  Filled filled{};
};

// Error codes are shown as their bits: 0x100 for a full transmit queue.
std::string error_bits(LONG error) { return hex(static_cast<ULONG>(error)); }

// Hands pPortClearError pointers into one Answer, so the COMSTAT and the error word it fills are
// returned together. On success it shows the error bits that were cleared and both queue counts.
Action clearerror_command(Session& session, Arguments&) {
  struct Cleared {
    _COMSTAT comstat{};
    LONG error = 0;
  };
  // The command is built first and run later; the action holds the session by reference, so the
  // session must outlive it.
  return [&session] {
    // with_port throws ScriptError before any port call when no port is open, and the body runs on
    // a machine thread, so the answer is built there and returned by value.
    const auto a = with_port<Answer<Cleared>>(session, "clearerror", [](vcomm::OpenPort& port) {
      Answer<Cleared> answer;
      answer.outcome = outcome(
          port, port.call(&_PortFunctions::pPortClearError, &answer.filled.comstat, &answer.filled.error));
      return answer;
    });
    // A zero result shows only the outcome with its dwLastError, since the driver need not have
    // written the record.
    if (a.outcome.result == 0) return show(a.outcome);
    return show(a.outcome) + " error=" + error_bits(a.filled.error) + " inque=" +
           std::to_string(a.filled.comstat.cbInque) + " outque=" + std::to_string(a.filled.comstat.cbOutque);
  };
}

// The same shape as clearerror, but only the error word is read back.
Action geterror_command(Session& session, Arguments&) {
  return [&session] {
    const auto a = with_port<Answer<LONG>>(session, "geterror", [](vcomm::OpenPort& port) {
      Answer<LONG> answer;
      answer.outcome = outcome(port, port.call(&_PortFunctions::pPortGetError, &answer.filled));
      return answer;
    });
    // Only a nonzero result shows the error word; a zero result gives just the outcome and its
    // dwLastError.
    if (a.outcome.result == 0) return show(a.outcome);
    return show(a.outcome) + " error=" + error_bits(a.filled);
  };
}

// Only some _COMMPROP fields are shown: masks and the highest rate in hex, the current queue sizes
// in decimal.
Action properties_command(Session& session, Arguments&) {
  return [&session] {
    const auto a = with_port<Answer<_COMMPROP>>(session, "properties", [](vcomm::OpenPort& port) {
      Answer<_COMMPROP> answer;
      answer.outcome = outcome(port, port.call(&_PortFunctions::pPortGetProperties, &answer.filled));
      return answer;
    });
    // The record is read only after a nonzero result, for the same reason as in clearerror.
    if (a.outcome.result == 0) return show(a.outcome);
    const _COMMPROP& p = a.filled;
    return show(a.outcome) + " maxbaud=" + hex(p.dwMaxBaud) + " capabilities=" + hex(p.dwProvCapabilities) +
           " settableparams=" + hex(p.dwSettableParams) + " settablebaud=" + hex(p.dwSettableBaud) +
           " data=" + hex(p.wSettableData) + " stopparity=" + hex(p.wSettableStopParity) +
           " tx=" + std::to_string(p.dwCurrentTxQueue) + " rx=" + std::to_string(p.dwCurrentRxQueue);
  };
}

// The code and in= are parsed while the command is built, so a bad number fails before anything
// runs on the machine.
Action escape_command(Session& session, Arguments& args) {
  const ULONG code = number32(args.positional(0, "escape code"));
  std::optional<ULONG> in;
  if (auto v = args.option("in")) in = number32(*v);
  // Escape 19 passes an address rather than a value, so a script-chosen in= would make no sense
  // and is refused.
  if (code == SETUPDATETIMEADDR && in) {
    throw ScriptError("escape 19 takes no in= (it gives the driver the address of the runner's receive-time word, "
                      "which field rxtime shows)");
  }
  return [&session, code, in] {
    // Escape 19 hands over an address where the receive pump keeps writing: the session's word.
    const ULONG_PTR in_data =
        code == SETUPDATETIMEADDR ? reinterpret_cast<ULONG_PTR>(&port_session(session).receive_time) : in.value_or(0);
    // code and in_data are captured by value because the body runs on another thread after this
    // lambda's locals are gone.
    const auto a = with_port<Answer<ULONG>>(session, "escape", [code, in_data](vcomm::OpenPort& port) {
      Answer<ULONG> answer;
      answer.outcome = outcome(port, port.call(&_PortFunctions::pPortEscapeFunction, code, in_data, &answer.filled));
      return answer;
    });
    // The out word is shown only after a nonzero result.
    if (a.outcome.result == 0) return show(a.outcome);
    return show(a.outcome) + " out=" + hex(a.filled);
  };
}

Action modemstatus_command(Session& session, Arguments&) {
  return [&session] {
    // Reads the modem status word through pPortGetModemStatus, in the same pattern as geterror.
    const auto a = with_port<Answer<ULONG>>(session, "modemstatus", [](vcomm::OpenPort& port) {
      Answer<ULONG> answer;
      answer.outcome = outcome(port, port.call(&_PortFunctions::pPortGetModemStatus, &answer.filled));
      return answer;
    });
    if (a.outcome.result == 0) return show(a.outcome);
    return show(a.outcome) + " status=" + hex(a.filled);
  };
}

}  // namespace

// The second field of each entry is the usage text.
void add_port_status_commands(CommandTable& table) {
  table.add({"clearerror", "clearerror", clearerror_command});
  table.add({"geterror", "geterror", geterror_command});
  table.add({"properties", "properties", properties_command});
  table.add({"escape", "escape N [in=N]", escape_command});
  table.add({"modemstatus", "modemstatus", modemstatus_command});
}

}  // namespace app
