// Printer bridges: plugging one with its printer, and the bridge's hardware side (its registers,
// the requests it received, transfers it is told to fail).
#include "app/commands/bridge_commands.h"

#include <string>
#include <vector>

#include "app/commands/adapter_verbs.h"
#include "app/commands/bridge_ops.h"
#include "app/commands/commands.h"
#include "app/commands/machine_thread.h"
#include "app/commands/names.h"
#include "app/commands/serial_ops.h"
#include "app/script/format.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "devices/printer_bridge/printer_bridge.h"

namespace app {
namespace {

// The registers are read on the machine thread as one snapshot. The alternate setting is read
// afterwards on the script's thread.
Action bridge_regs(Session& session, Arguments&, const std::string& name) {
  return [&session, name] {
    devices::PrinterBridge* bridge = find_bridge(session, name).device;
    const auto registers = compute_on_machine<devices::RegisterImage>(session, "bridge regs",
                                                                     [bridge] { return bridge->port().registers(); });
    return "status=" + hex(registers.status) + " control=" + hex(registers.control) + " ecr=" + hex(registers.ecr) +
           " bcr=" + hex(registers.bridge_control) + " data=" + hex(registers.data) +
           " alt=" + std::to_string(bridge->alternate_setting());
  };
}

Action bridge_requests(Session& session, Arguments&, const std::string& name) {
  return [&session, name] {
    std::string shown;
    // Requests are joined by single spaces, each written by devices::describe; the result is an
    // empty string when there are none.
    for (const devices::BridgeRequest& r : find_bridge(session, name).device->take_requests()) {
      shown += (shown.empty() ? "" : " ") + devices::describe(r);
    }
    return shown;
  };
}

Action bridge_fail(Session& session, Arguments& args, const std::string& name) {
  // The order of kPipes matches {"in", "out", "int", "control"}. Unlike the adapter's fail
  // command, control is simply a fourth pipe passed to fail_next.
  static const devices::BridgePipe kPipes[] = {devices::BridgePipe::BulkIn, devices::BridgePipe::BulkOut,
                                               devices::BridgePipe::InterruptIn, devices::BridgePipe::Control};
  static const devices::BridgeFailure kFailures[] = {devices::BridgeFailure::Stall, devices::BridgeFailure::Error,
                                                     devices::BridgeFailure::Never};
  const devices::BridgePipe pipe =
      kPipes[parse_choice(args.positional(2, "pipe"), "pipe", {"in", "out", "int", "control"})];
  // The plan starts from FailurePlan's defaults, and only the options given (status=, count=)
  // change it.
  devices::FailurePlan plan;
  if (auto v = args.option("status")) plan.how = kFailures[parse_choice(*v, "failure", {"stall", "error", "never"})];
  if (auto v = args.option("count")) plan.count = static_cast<unsigned>(parse_number(*v, UINT32_MAX));
  // The plan is copied into the action and again into the lambda for the machine thread, so it
  // does not depend on the script line after parsing.
  return [&session, name, pipe, plan] {
    devices::PrinterBridge* bridge = find_bridge(session, name).device;
    run_on_machine(session, "bridge fail", [bridge, pipe, plan] { bridge->fail_next(pipe, plan); });
    return std::string("ok");
  };
}

Action bridge_command(Session& session, Arguments& args) {
  static const std::vector<AdapterVerbEntry> verbs = {
      {"regs", bridge_regs}, {"requests", bridge_requests}, {"fail", bridge_fail}};
  return run_adapter_verb(verbs, "bridge", session, args);
}

}  // namespace

// "none" means a printer with no IEEE 1284 device ID. Any other word goes through parse_text, so
// quoted text with escapes and hex: data are accepted.
std::optional<std::string> device_id_text(const std::string& word) {
  if (word == "none") return std::nullopt;
  return parse_text(word);
}

Action plug_bridge_command(Session& session, Arguments& args) {
  // The order of kPresence matches the choices on, off and none.
  static const machine::PrinterPresence kPresence[] = {machine::PrinterPresence::On, machine::PrinterPresence::Off,
                                                       machine::PrinterPresence::None};
  // Options not named on the line keep the defaults of PrinterBridgeOptions.
  machine::PrinterBridgeOptions options;
  if (auto name = args.option("as")) options.name = chosen_name(*name, "bridge name");
  if (auto instance = args.option("instance")) options.instance = instance_name(*instance);
  if (auto v = args.option("printer")) options.printer = kPresence[parse_choice(*v, "printer", {"on", "off", "none"})];
  if (auto id = args.option("id")) options.printer_options.device_id = device_id_text(*id);
  // The bridge is plugged only when the action runs, and plug_result turns what plug_bridge
  // returns into the result line.
  return [&session, options] { return plug_result(session, plug_bridge(session, options)); };
}

// Registers only the bridge command; this function does not add plug_bridge_command.
void add_bridge_commands(CommandTable& table) {
  table.add({"bridge",
             "bridge NAME regs\n"
             "bridge NAME requests\n"
             "bridge NAME fail in|out|int|control [status=stall|error|never] [count=N]",
             bridge_command});
}

}  // namespace app
