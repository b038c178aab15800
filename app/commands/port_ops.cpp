/*
 * Keeps the session's record of the open port (its name and port-data block) and runs the port
 * host's and serial stack's operations on the machine for the port commands. port_session makes
 * the record on first use and open_port fills it, while create_port, delete_all and a stale-block
 * check in opened_port clear it through forget_port. Commands reach the driver through
 * opened_port, which confirms the recorded block still lies in the driver's current port object
 * before handing out a handle.
 */
#include "app/commands/port_ops.h"

#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"
#include "platform/vcomm/port_host.h"
#include "serial_driver/vxdif.h"

namespace app {
namespace {

// Clearing the block is what marks that no port is open, since opened_port tests only the block.
void forget_port(Session& session) {
  PortSession& port = port_session(session);
  port.name.clear();
  port.block = nullptr;
}

}  // namespace

PortSession& port_session(Session& session) {
  // Shared and made on first use, so every command of the session sees the same record.
  if (!session.port) session.port = std::make_shared<PortSession>();
  return *session.port;
}

bool create_port(Session& session, const std::string& name, ULONG iobase, ULONG irq, ULONG devnode) {
  machine::Machine& m = session.machine();
  vcomm::PortHost& host = m.port_host();
  // Re-creating is refused while the stack has the port open, because creation re-makes the object
  // the open port's block lives in.
  if (host.has_port() && m.serial_stack().is_open(host.port_name())) {
    throw ScriptError("the port object is open as " + host.port_name() + " (close it before createport)");
  }
  // Creation re-makes the one port object, or frees it when it fails.
  forget_port(session);
  return compute_on_machine<bool>(session, "createport", [&host, name, iobase, irq, devnode] {
    return host.create_port(name, iobase, irq, devnode);
  });
}

void delete_all(Session& session) {
  machine::Machine& m = session.machine();
  vcomm::PortHost& host = m.port_host();
  if (!host.has_port()) throw ScriptError("there is no port object to delete (createport makes one)");
  forget_port(session);
  run_on_machine(session, "deleteall", [&host] { host.delete_all(); });
}

vcomm::SerialStack::OpenResult open_port(Session& session, const std::string& name) {
  vcomm::SerialStack& stack = session.machine().serial_stack();
  const auto opened =
      compute_on_machine<vcomm::SerialStack::OpenResult>(session, "open", [&stack, name] { return stack.open(name); });
  if (opened.port != nullptr) {
    PortSession& port = port_session(session);
    port.name = opened.port->name();
    port.block = opened.port->block();
  }
  return opened;
}

PortOutcome outcome(const vcomm::OpenPort& port, BOOL result) {
  // error is 0 on success and the block's dwLastError otherwise, e.g. result 0 with dwLastError 5
  // prints as "0 error=5".
  return {result, result != 0 ? 0 : port.block()->dwLastError};
}

ULONG number32(std::string_view word) { return static_cast<ULONG>(parse_number(word, UINT32_MAX)); }

std::string show(const PortOutcome& o) {
  return o.result != 0 ? std::to_string(o.result) : "0 error=" + std::to_string(o.error);
}

PortOutcome close_port(Session& session) {
  PortHandle handle = opened_port(session, "close");
  vcomm::SerialStack& stack = session.machine().serial_stack();
  return compute_on_machine<PortOutcome>(session, "close", [&stack, handle = std::move(handle)] {
    // The stack's entry is used only when its block is the one recorded; otherwise the port is
    // called directly through a handle built from the recorded name, block and call.
    vcomm::OpenPort* held = stack.open_port(handle.name);
    if (held != nullptr && held->block() == handle.block) return outcome(*held, stack.close(*held));
    // The stack no longer holds the port: ask the port itself, as a client that closes twice would.
    vcomm::OpenPort port(handle.name, handle.block, handle.call);
    return outcome(port, port.call(&_PortFunctions::pPortClose));
  });
}

PortHandle opened_port(Session& session, std::string_view what) {
  machine::Machine& m = session.machine();
  PortSession& port = port_session(session);
  // The block lives in the driver's one port object; make sure that object is still the one.
  if (port.block != nullptr && (krlusb::pOurPort == nullptr || &krlusb::pOurPort->m_pd != port.block)) {
    forget_port(session);
  }
  if (port.block == nullptr) throw ScriptError(std::string(what) + " needs an open port (open NAME first)");
  return {port.name, port.block, m.serial_driver_call()};
}

}  // namespace app
