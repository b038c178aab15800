// The adapter's serial line: what is plugged into it, and the scripted peer at its far end that
// sends, records what the adapter sent, and drives the modem lines (line).
#include <algorithm>
#include <string>
#include <vector>

#include "app/commands/adapter_verbs.h"
#include "app/commands/commands.h"
#include "app/commands/machine_thread.h"
#include "app/commands/serial_ops.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "devices/serial_adapter/scripted_peer.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/machine.h"

namespace app {
namespace {

// recv stops waiting once this much quiet follows the last byte (or two character times, when
// they are longer), so that a message the adapter sends in one go comes back whole.
constexpr sim::VTime kQuietAfterData = sim::milliseconds(10);

// Describes what is on the adapter's line for plugged_peer's error text. A null-modem cable names
// its far adapter when null_modem_partner finds one, e.g. "a null-modem cable to s2", and is just
// "a null-modem cable" when it returns null. The return after the switch is reached only for a
// value outside the four kinds.
std::string plugged_thing(machine::Machine& m, const std::string& name) {
  switch (m.line_plug(name)) {
    case machine::LinePlugKind::None: return "nothing plugged in";
    case machine::LinePlugKind::Loopback: return "a loopback plug";
    case machine::LinePlugKind::Peer: return "the scripted peer";
    case machine::LinePlugKind::NullModem: {
      const machine::PluggedSerialAdapter* far = m.null_modem_partner(name);
      return "a null-modem cable" + (far != nullptr ? " to " + far->name : std::string());
    }
  }
  return "";
}

// The adapter's scripted peer; a script error unless it is what the adapter's line is plugged into.
devices::ScriptedPeer& plugged_peer(Session& session, const std::string& name, std::string_view verb) {
  // Called with its result discarded, so whatever uart_of checks about the name happens before the
  // plug is read.
  uart_of(session, name);
  machine::Machine& m = session.machine();
  // The peer is reachable only while the line is plugged into it; the message says which plug is
  // there instead and how to put the peer back.
  if (m.line_plug(name) != machine::LinePlugKind::Peer) {
    throw ScriptError("line " + name + " " + std::string(verb) + " needs the scripted peer on the line, which has " +
                      plugged_thing(m, name) + " (line " + name + " plug peer puts it back)");
  }
  return m.line_peer(name);
}

// The data is parsed when the script line is read, not when the action runs, so a malformed DATA
// word fails before anything reaches the machine.
Action line_send(Session& session, Arguments& args, const std::string& name) {
  const std::vector<std::uint8_t> data = parse_data(args.positional(2, "data to send"), session.random());
  return [&session, name, data] {
    // The plug check runs on the script's side; only the peer pointer and the bytes are captured
    // into the lambda that runs on the machine.
    devices::ScriptedPeer* peer = &plugged_peer(session, name, "send");
    run_on_machine(session, "line send", [peer, data] { peer->send(data); });
    return std::string("ok");
  };
}

// within defaults to 0, which puts the deadline at now so the loop never runs: recv then returns
// only what the peer had already taken in.
Action line_recv(Session& session, Arguments& args, const std::string& name) {
  sim::VTime within = 0;
  if (auto v = args.option("within")) within = parse_duration(*v);
  return [&session, name, within] {
    devices::ScriptedPeer& peer = plugged_peer(session, name, "recv");
    const devices::UartFirmware& uart = uart_of(session, name);
    machine::Machine& m = session.machine();
    // Example: within=50ms at a scheduler time of 1000ms gives a deadline of 1050ms, and the
    // machine is advanced in steps until then or until quiet follows data.
    const sim::VTime deadline = m.scheduler().now() + within;
    std::vector<std::uint8_t> received = peer.take_received();
    // Starting last_arrival at now makes bytes already held count as just arrived, so the quiet
    // span is measured from the start of the wait.
    sim::VTime last_arrival = m.scheduler().now();
    while (m.scheduler().now() < deadline) {
      // Recomputed on each step, taking the longer of the two: if two character times are 3ms the
      // quiet span is 10ms, if they are 20ms it is 20ms.
      const sim::VTime quiet = std::max(kQuietAfterData, 2 * devices::character_time(uart.format()));
      // With nothing received yet the loop keeps waiting to the deadline; only after at least one
      // byte can quiet end it early.
      if (!received.empty() && m.scheduler().now() - last_arrival >= quiet) break;
      // Steps are at most 1ms and clipped to the time left, so the clock never passes the
      // deadline: with 0.4ms left the last step is 0.4ms.
      m.advance(std::min(sim::milliseconds(1), deadline - m.scheduler().now()));
      const std::vector<std::uint8_t> more = peer.take_received();
      // A step with no new bytes leaves last_arrival alone, so the quiet span keeps growing until
      // it reaches the limit.
      if (more.empty()) continue;
      received.insert(received.end(), more.begin(), more.end());
      last_arrival = m.scheduler().now();
    }
    // Everything gathered, shown as a count and hex bytes; it is "count=0" with empty data when
    // the deadline passed without any byte.
    return "count=" + std::to_string(received.size()) + " data=" + hex_data(received);
  };
}

// The status is bounded to 255 by parse_number before the cast, so the cast to a byte keeps its
// value.
Action line_lines(Session& session, Arguments& args, const std::string& name) {
  const auto lines = static_cast<std::uint8_t>(parse_number(args.positional(2, "modem status"), UINT8_MAX));
  return [&session, name, lines] {
    devices::ScriptedPeer* peer = &plugged_peer(session, name, "lines");
    run_on_machine(session, "line lines", [peer, lines] { peer->set_lines(lines); });
    return std::string("ok");
  };
}

// Choice index 0 is "on", so on is true only for that word; it is handed to the peer as whether it
// honours flow control.
Action line_flow(Session& session, Arguments& args, const std::string& name) {
  const bool on = parse_choice(args.positional(2, "on or off"), "flow setting", {"on", "off"}) == 0;
  return [&session, name, on] {
    devices::ScriptedPeer* peer = &plugged_peer(session, name, "flow");
    run_on_machine(session, "line flow", [peer, on] { peer->set_honours_flow(on); });
    return std::string("ok");
  };
}

// kKinds must stay in the same order as the words given to parse_choice, since the returned index
// picks the kind; reordering one list without the other would plug in the wrong thing.
Action line_plug(Session& session, Arguments& args, const std::string& name) {
  static const machine::LinePlugKind kKinds[] = {machine::LinePlugKind::Loopback, machine::LinePlugKind::None,
                                                 machine::LinePlugKind::Peer, machine::LinePlugKind::NullModem};
  const machine::LinePlugKind kind =
      kKinds[parse_choice(args.positional(2, "plug"), "plug", {"loopback", "none", "peer", "nullmodem"})];
  std::string other;
  // Only nullmodem reads a third word, the adapter at the cable's other end; for the other kinds
  // other stays empty.
  if (kind == machine::LinePlugKind::NullModem) other = parse_text(args.positional(3, "adapter at the cable's other end"));
  return [&session, name, kind, other] {
    uart_of(session, name);
    // The far adapter meets the same uart_of check as the near one, and only when a nullmodem plug
    // named it.
    if (!other.empty()) uart_of(session, other);
    machine::Machine& m = session.machine();
    run_on_machine(session, "line plug", [&m, name, kind, other] { m.plug_line(name, kind, other); });
    return std::string("ok");
  };
}

// The adapter name and the verb pick the entry from this table; the chosen builder reads its own
// words from position 2 onward.
Action line_command(Session& session, Arguments& args) {
  static const std::vector<AdapterVerbEntry> verbs = {
      {"send", line_send}, {"recv", line_recv}, {"lines", line_lines}, {"plug", line_plug}, {"flow", line_flow}};
  return run_adapter_verb(verbs, "line", session, args);
}

}  // namespace

// The nullmodem form has its own usage line because it alone takes the OTHER word.
void add_line_commands(CommandTable& table) {
  table.add({"line",
             "line NAME send DATA\n"
             "line NAME recv [within=DURATION]\n"
             "line NAME lines MSR\n"
             "line NAME plug loopback|none|peer\n"
             "line NAME plug nullmodem OTHER\n"
             "line NAME flow on|off",
             line_command});
}

}  // namespace app
