// The printer on a bridge's cable: its front panel, device ID and speed, the bytes it took, and its
// IEEE 1284 side (lines, events seen, how fast it answers, what it sends back).
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/adapter_verbs.h"
#include "app/commands/bridge_commands.h"
#include "app/commands/bridge_ops.h"
#include "app/commands/commands.h"
#include "app/commands/machine_thread.h"
#include "app/commands/names.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "devices/ieee1284/peripheral.h"
#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"

namespace app {
namespace {

// output within= stops waiting once the cable has been this quiet with the bridge's FIFO empty.
constexpr sim::VTime kQuietCable = sim::milliseconds(10);
// Bytes of output shown as data; longer output shows its count and CRC only.
constexpr std::size_t kShownBytes = 4096;

// zlib takes a 32-bit length, so the bytes go in at most 1<<30 at a time; the running CRC carries
// across the pieces. Empty data gives CRC 0.
std::string crc32_text(const std::vector<std::uint8_t>& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1U << 30));
    crc = crc32(crc, bytes.data() + at, chunk);
    at += chunk;
  }
  return hex8(static_cast<std::uint32_t>(crc));
}

// Runs a change of the printer on the machine, where the bridge may report it at once.
Action change_printer(Session& session, const std::string& name, std::function<void(devices::Printer&)> change) {
  // The printer is looked up when the action runs, so a bridge plugged earlier in the script is
  // found. The change runs on the machine, and the reply is always "ok".
  return [&session, name, change = std::move(change)] {
    devices::Printer* printer = &printer_of(session, name);
    run_on_machine(session, "printer", [printer, change] { change(*printer); });
    return std::string("ok");
  };
}

Action printer_set(Session& session, Arguments& args, const std::string& name) {
  using Change = void (*)(devices::Printer&);
  // The lambdas are in the same order as the choice list below, so the parsed index picks one:
  // "paper-out" is index 2, which calls set_paper(false).
  static const Change kChanges[] = {
      [](devices::Printer& p) { p.set_online(true); },   [](devices::Printer& p) { p.set_online(false); },
      [](devices::Printer& p) { p.set_paper(false); },   [](devices::Printer& p) { p.set_paper(true); },
      [](devices::Printer& p) { p.set_error(true); },    [](devices::Printer& p) { p.set_error(false); },
      [](devices::Printer& p) { p.set_power(false); },   [](devices::Printer& p) { p.set_power(true); },
  };
  const std::size_t state =
      parse_choice(args.positional(2, "printer state"), "printer state",
                   {"online", "offline", "paper-out", "paper-in", "error", "ok", "off", "on"});
  return change_printer(session, name, kChanges[state]);
}

Action printer_id(Session& session, Arguments& args, const std::string& name) {
  std::optional<std::string> id = device_id_text(args.positional(2, "device ID (text, or none)"));
  // The device ID is passed on as the optional that device_id_text gives back.
  return change_printer(session, name, [id](devices::Printer& p) { p.set_device_id(id); });
}

Action printer_speed(Session& session, Arguments& args, const std::string& name) {
  const auto rate = static_cast<std::uint32_t>(parse_number(args.positional(2, "bytes per second"), UINT32_MAX));
  std::optional<std::size_t> buffer;
  if (auto v = args.option("buffer")) {
    // buffer= is bounded by 64 times kMaxDataBytes and may not be 0. Without it, the printer's
    // buffer size is read when the change runs, so it stays as it was.
    buffer = static_cast<std::size_t>(parse_number(*v, kMaxDataBytes * 64));
    if (*buffer == 0) throw ScriptError("a printer's buffer holds at least one byte");
  }
  return change_printer(session, name, [rate, buffer](devices::Printer& p) {
    p.set_speed(rate, buffer.value_or(p.buffer_size()));
  });
}

Action printer_output(Session& session, Arguments& args, const std::string& name) {
  // With no within=, the deadline is now, the loop never runs, and only the output already there
  // is taken.
  sim::VTime within = 0;
  if (auto v = args.option("within")) within = parse_duration(*v);
  std::optional<std::filesystem::path> save;
  if (auto v = args.option("save")) save = chosen_name(*v, "file name");
  return [&session, name, within, save] {
    devices::Printer& printer = printer_of(session, name);
    devices::ParallelPort& port = find_bridge(session, name).device->port();
    machine::Machine& m = session.machine();
    const sim::VTime deadline = m.scheduler().now() + within;
    // The output the printer holds is taken at once; later pieces are appended as the machine
    // advances.
    std::vector<std::uint8_t> taken = printer.take_output();
    const auto quiet = [&] {
      return port.forward_pending() == 0 && m.scheduler().now() - port.last_activity() >= kQuietCable;
    };
    // Advances in steps of at most 1 ms, clipped to the deadline. It stops at the deadline, or
    // once something has arrived and the bridge's FIFO is empty with the cable quiet for 10 ms.
    // With within=50ms and nothing arriving it runs 50 steps.
    while (m.scheduler().now() < deadline && (taken.empty() || !quiet())) {
      m.advance(std::min(sim::milliseconds(1), deadline - m.scheduler().now()));
      const std::vector<std::uint8_t> more = printer.take_output();
      taken.insert(taken.end(), more.begin(), more.end());
    }
    if (save) {
      // trunc replaces any old file. A write failure is caught by the flush check that follows.
      std::ofstream file(*save, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(taken.data()), static_cast<std::streamsize>(taken.size()));
      if (!file.flush()) throw ScriptError("cannot write the file '" + save->string() + "'");
    }
    // The count and CRC are always shown; the bytes are shown only up to kShownBytes.
    std::string result = "count=" + std::to_string(taken.size()) + " crc32=" + crc32_text(taken);
    if (taken.size() <= kShownBytes) result += " data=" + hex_data(taken);
    return result;
  };
}

// The status lines as the printer drives them now, its IEEE 1284 phase and its ECP channel.
Action printer_lines(Session& session, Arguments&, const std::string& name) {
  return [&session, name] {
    // A pointer is captured so the machine-thread lambda can reach the printer.
    devices::Printer* printer = &printer_of(session, name);
    return compute_on_machine<std::string>(session, "printer lines", [printer] {
      return "status=" + hex(printer->status()) + " phase=" + std::string(ieee1284::phase_name(printer->phase())) +
             " channel=" + std::to_string(printer->channel());
    });
  };
}

Action printer_events(Session& session, Arguments&, const std::string& name) {
  return [&session, name] {
    std::string shown;
    // The events are taken without going to the machine and are joined with spaces; the text is
    // empty when there are none.
    for (const int event : printer_of(session, name).take_events()) {
      shown += (shown.empty() ? "" : " ") + std::to_string(event);
    }
    return shown;
  };
}

Action printer_respond(Session& session, Arguments& args, const std::string& name) {
  // These are in the same order as the choice list, so the parsed index selects the latency.
  static const devices::Latency kLatencies[] = {devices::Latency::Normal, devices::Latency::Slow,
                                                devices::Latency::Never, devices::Latency::RefuseEcp};
  const devices::Latency latency = kLatencies[parse_choice(args.positional(2, "answer speed"), "answer speed",
                                                           {"normal", "slow", "never", "refuse-ecp"})];
  return change_printer(session, name, [latency](devices::Printer& p) { p.set_latency(latency); });
}

Action printer_reply(Session& session, Arguments& args, const std::string& name) {
  const std::vector<std::uint8_t> data = parse_data(args.positional(2, "data to reply"), session.random());
  // The reply bytes are parsed while the command is built and handed to the printer when the
  // change runs.
  return change_printer(session, name, [data](devices::Printer& p) { p.reply(data); });
}

Action printer_command(Session& session, Arguments& args) {
  // The word after NAME picks an entry; each verb reads its own arguments from position 2.
  static const std::vector<AdapterVerbEntry> verbs = {
      {"set", printer_set},       {"id", printer_id},         {"speed", printer_speed}, {"output", printer_output},
      {"lines", printer_lines},   {"events", printer_events}, {"respond", printer_respond},
      {"reply", printer_reply}};
  return run_adapter_verb(verbs, "printer", session, args);
}

}  // namespace

void add_printer_commands(CommandTable& table) {
  // Each line of the usage text is one verb of the printer command.
  table.add({"printer",
             "printer NAME set online|offline|paper-out|paper-in|error|ok|off|on\n"
             "printer NAME id TEXT|none\n"
             "printer NAME speed BYTES_PER_S [buffer=N]\n"
             "printer NAME output [within=DURATION] [save=FILE]\n"
             "printer NAME lines\n"
             "printer NAME events\n"
             "printer NAME respond normal|slow|never|refuse-ecp\n"
             "printer NAME reply DATA",
             printer_command});
}

}  // namespace app
