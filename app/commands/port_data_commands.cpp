// The port functions that move data: the queues (setup), the serial stack's time-outs, write,
// read, transmitchar, queuestatus and purge.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/commands/port_ops.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"

namespace app {
namespace {

// Queues and reads are host memory behind a simulated pool: keep them to a size a script means.
constexpr std::uint64_t kMaxQueueBytes = kMaxDataBytes;

// One of setup's queues: a length for the driver to allocate, or a buffer of the client's own.
struct QueueChoice {
  // Bytes the driver should allocate, or the size of the buffer made for a client queue; with
  // neither key given it stays 0.
  ULONG length = 0;
  // True for the client form (rxbuf= or txbuf=), where setup makes the buffer itself and hands the
  // driver its address.
  bool client = false;
};

// At most one of the two keys may be given. Example: rx=4096 gives {4096, false}, rxbuf=512 gives
// {512, true}, and rxbuf=0 is refused because a client buffer needs at least one byte.
QueueChoice queue_choice(Arguments& args, std::string_view driver_key, std::string_view client_key,
                         std::string_view what) {
  const auto driver = args.option(driver_key);
  const auto client = args.option(client_key);
  if (driver && client) {
    throw ScriptError(std::string(driver_key) + "= and " + std::string(client_key) + "= both give the " +
                      std::string(what) + " queue (give one of them)");
  }
  QueueChoice choice;
  if (driver) choice.length = static_cast<ULONG>(parse_number(*driver, kMaxQueueBytes));
  if (client) {
    choice.length = static_cast<ULONG>(parse_number(*client, kMaxQueueBytes));
    choice.client = true;
    if (choice.length == 0) throw ScriptError("a client's " + std::string(what) + " queue needs at least one byte");
  }
  return choice;
}

Action setup_command(Session& session, Arguments& args) {
  const QueueChoice rx = queue_choice(args, "rx", "rxbuf", "receive");
  const QueueChoice tx = queue_choice(args, "tx", "txbuf", "transmit");
  return [&session, rx, tx] {
    // Checked first so that a missing port throws before any client buffer is allocated.
    opened_port(session, "setup");
    PortSession& port_state = port_session(session);
    const auto buffer = [&port_state](const QueueChoice& q) -> PUCHAR {
      if (!q.client) return nullptr;
      // The buffer is owned by the session's client_queues rather than by this action, so it stays
      // allocated after the command returns.
      port_state.client_queues.push_back(std::make_unique<UCHAR[]>(q.length));
      return port_state.client_queues.back().get();
    };
    const PUCHAR rx_queue = buffer(rx);
    const PUCHAR tx_queue = buffer(tx);
    // A driver-allocated queue is passed as a null pointer with its length; a client queue as its
    // buffer and length.
    return show(with_port<PortOutcome>(session, "setup", [rx, tx, rx_queue, tx_queue](vcomm::OpenPort& port) {
      return outcome(port, port.call(&_PortFunctions::pPortSetup, rx_queue, rx.length, tx_queue, tx.length));
    }));
  };
}

struct TimeoutOption {
  std::string_view key;
  ULONG _COMMTIMEOUTS::*field;
};

// Each option given becomes a change of one field through a pointer-to-member; fields whose option
// is absent are left as they are.
Action timeouts_command(Session& session, Arguments& args) {
  static const TimeoutOption kOptions[] = {
      {"readinterval", &_COMMTIMEOUTS::ReadIntervalTimeout},
      {"readmult", &_COMMTIMEOUTS::ReadTotalTimeoutMultiplier},
      {"readconst", &_COMMTIMEOUTS::ReadTotalTimeoutConstant},
      {"writemult", &_COMMTIMEOUTS::WriteTotalTimeoutMultiplier},
      {"writeconst", &_COMMTIMEOUTS::WriteTotalTimeoutConstant},
  };
  struct Change {
    ULONG _COMMTIMEOUTS::*field;
    ULONG value;
  };
  std::vector<Change> changes;
  for (const TimeoutOption& option : kOptions) {
    if (auto v = args.option(option.key)) changes.push_back({option.field, number32(*v)});
  }
  return [&session, changes] {
    // The serial stack keeps the time-outs in the port-data block itself; the driver reads them there.
    with_port<bool>(session, "timeouts", [changes](vcomm::OpenPort& port) {
      // The values go straight into COMMTO in the block with no port function called, so the
      // command prints "ok" whenever with_port completes.
      for (const Change& c : changes) port.block()->COMMTO.*c.field = c.value;
      return true;
    });
    return std::string("ok");
  };
}

// A port function's outcome with the count it reported.
struct Counted {
  // The result, and the block's last error when the result is 0.
  PortOutcome outcome;
  // The byte count the port function reported through its out-parameter.
  ULONG count = 0;
  // The bytes read, trimmed to the count; empty for a write.
  std::vector<std::uint8_t> data;
};

Action write_command(Session& session, Arguments& args) {
  const std::vector<std::uint8_t> data = parse_data(args.positional(0, "data to write"), session.random());
  return [&session, data] {
    const Counted written = with_port<Counted>(session, "write", [data](vcomm::OpenPort& port) {
      std::vector<UCHAR> buffer(data.begin(), data.end());
      // The length passed stays data.size(), so the extra byte is never counted: writing 3 bytes
      // passes a 4-byte buffer with length 3.
      buffer.push_back(0);  // an empty write still hands the driver a buffer
      Counted c;
      c.outcome =
          outcome(port, port.call(&_PortFunctions::pPortWrite, buffer.data(), static_cast<ULONG>(data.size()), &c.count));
      return c;
    });
    // A failed write shows only its result and error; the count is left out.
    if (written.outcome.result == 0) return show(written.outcome);
    return show(written.outcome) + " count=" + std::to_string(written.count);
  };
}

Action read_command(Session& session, Arguments& args) {
  const auto wanted = static_cast<ULONG>(parse_number(args.positional(0, "byte count"), kMaxDataBytes));
  return [&session, wanted] {
    const Counted read = with_port<Counted>(session, "read", [wanted](vcomm::OpenPort& port) {
      // At least one byte is allocated, so a read of 0 still passes a buffer the driver can
      // address.
      std::vector<UCHAR> buffer(std::max<ULONG>(wanted, 1));
      Counted c;
      c.outcome = outcome(port, port.call(&_PortFunctions::pPortRead, buffer.data(), wanted, &c.count));
      // Trimmed to the reported count, capped at wanted so a count above the request cannot pad
      // the data with zero bytes: wanted 8 and count 3 leaves 3 bytes.
      buffer.resize(std::min(c.count, wanted));
      c.data = std::move(buffer);
      return c;
    });
    // A failed read shows its error in hex, where show would print it in decimal.
    if (read.outcome.result == 0) return "0 error=" + hex(static_cast<ULONG>(read.outcome.error));
    return show(read.outcome) + " count=" + std::to_string(read.count) + " data=" + hex_data(read.data);
  };
}

Action transmitchar_command(Session& session, Arguments& args) {
  // The byte goes through UCHAR into the signed CHAR, so values 0x80 and above keep their bit
  // pattern.
  const auto ch = static_cast<CHAR>(static_cast<UCHAR>(parse_number(args.positional(0, "character"), UINT8_MAX)));
  return [&session, ch] {
    return show(with_port<PortOutcome>(session, "transmitchar", [ch](vcomm::OpenPort& port) {
      return outcome(port, port.call(&_PortFunctions::pPortTransmitChar, ch));
    }));
  };
}

Action queuestatus_command(Session& session, Arguments&) {
  struct Status {
    PortOutcome outcome;
    _COMSTAT comstat{};
  };
  return [&session] {
    const Status s = with_port<Status>(session, "queuestatus", [](vcomm::OpenPort& port) {
      Status status;
      status.outcome = outcome(port, port.call(&_PortFunctions::pPortGetQueueStatus, &status.comstat));
      return status;
    });
    // A failed call shows only the outcome, since the _COMSTAT fields were not filled in by a
    // successful call.
    if (s.outcome.result == 0) return show(s.outcome);
    return show(s.outcome) + " bitmask=" + hex(s.comstat.BitMask) + " inque=" + std::to_string(s.comstat.cbInque) +
           " outque=" + std::to_string(s.comstat.cbOutque);
  };
}

Action purge_command(Session& session, Arguments& args) {
  // Bounded at 1, so only 0 and 1 are accepted as the usage line says.
  const auto queue = static_cast<ULONG>(parse_number(args.positional(0, "queue (0 transmit, 1 receive)"), 1));
  return [&session, queue] {
    return show(with_port<PortOutcome>(session, "purge", [queue](vcomm::OpenPort& port) {
      return outcome(port, port.call(&_PortFunctions::pPortPurge, queue));
    }));
  };
}

}  // namespace

// Registers this file's commands; each builder parses its line and returns the action that runs
// it.
void add_port_data_commands(CommandTable& table) {
  table.add({"setup", "setup [rx=N] [tx=N] [rxbuf=N] [txbuf=N]", setup_command});
  table.add({"timeouts", "timeouts [readinterval=N] [readmult=N] [readconst=N] [writemult=N] [writeconst=N]",
             timeouts_command});
  table.add({"write", "write DATA", write_command});
  table.add({"read", "read N", read_command});
  table.add({"transmitchar", "transmitchar N", transmitchar_command});
  table.add({"queuestatus", "queuestatus", queuestatus_command});
  table.add({"purge", "purge 0|1", purge_command});
}

}  // namespace app
