// The serial-adapter commands: plug, unplug, pnp, devices, setcommport, ioctl.
#include <string>

#include "app/commands/bridge_commands.h"
#include "app/commands/commands.h"
#include "app/commands/names.h"
#include "app/commands/serial_ops.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"

namespace app {
namespace {

// The configuration descriptor tells one lie (the hardware's own options otherwise).
devices::AdapterOptions descriptor_lie(std::string_view word) {
  // Starts from the default options and changes exactly one field for the chosen lie.
  devices::AdapterOptions adapter;
  switch (parse_choice(word, "descriptor lie",
                       {"overlong", "truncated", "no-bulk-in", "no-bulk-out", "no-interrupt", "wrong-type", "huge-count"})) {
    // "overlong" overstates the descriptor's total length by 16 bytes.
    case 0: adapter.total_length_overstatement = 16; break;
    case 1: adapter.total_length_understatement = 14; break;  // the last two endpoints fall outside
    // "no-bulk-in", "no-bulk-out" and "no-interrupt" drop endpoint 0, 1 or 2 in turn.
    case 2: adapter.missing_endpoint = 0; break;
    case 3: adapter.missing_endpoint = 1; break;
    case 4: adapter.missing_endpoint = 2; break;
    case 5: adapter.wrong_endpoint_type = true; break;
    // "huge-count" is the only choice left, so it falls to default.
    default: adapter.huge_counts = true; break;
  }
  return adapter;
}

Action plug_serial_command(Session& session, Arguments& args) {
  machine::SerialAdapterOptions options;
  if (auto name = args.option("as")) options.name = chosen_name(*name, "adapter name");
  if (auto pid = args.option("pid")) {
    // The product id is parsed as text against the two choices, so "0200" becomes 0x0200 and
    // "0210" becomes 0x0210.
    const std::size_t choice = parse_choice(parse_text(*pid), "product id", {"0200", "0210"});
    options.product_id = choice == 0 ? 0x0200 : 0x0210;
  }
  if (auto instance = args.option("instance")) options.instance = instance_name(*instance);
  if (auto number = args.option("portnumber")) options.port_number = parse_text(*number);
  if (auto lie = args.option("descriptors")) options.adapter = descriptor_lie(*lie);
  return [&session, options] {
    return plug_result(session, plug_serial(session, options));
  };
}

Action plug_command(Session& session, Arguments& args) {
  // The word after plug picks the kind; the bridge form is handled by plug_bridge_command.
  static const std::vector<Verb> kinds = {{"serial", plug_serial_command}, {"bridge", plug_bridge_command}};
  return parse_verb(kinds, "plug", session, args);
}

Action unplug_command(Session& session, Arguments& args) {
  const std::string name = adapter_name(args);
  return [&session, name] {
    const NTSTATUS status = unplug_serial(session, name);
    // Only STATUS_SUCCESS reads "ok"; any other status is shown in hex.
    return status == STATUS_SUCCESS ? std::string("ok") : "status=" + hex8(static_cast<std::uint32_t>(status));
  };
}

Action pnp_command(Session& session, Arguments& args) {
  static const std::vector<std::string_view> kActions = {"start",        "stop",        "remove",       "query-stop",
                                                         "query-remove", "cancel-stop", "cancel-remove"};
  // The minor codes are in the same order as kActions, so one index maps a word to its IRP minor
  // function.
  static const UCHAR kMinors[] = {IRP_MN_START_DEVICE,        IRP_MN_STOP_DEVICE,         IRP_MN_REMOVE_DEVICE,
                                  IRP_MN_QUERY_STOP_DEVICE,   IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_STOP_DEVICE,
                                  IRP_MN_CANCEL_REMOVE_DEVICE};
  const std::string name = adapter_name(args);
  const UCHAR minor = kMinors[parse_choice(args.positional(1, "pnp request"), "pnp request", kActions)];
  return [&session, name, minor] {
    return "status=" + hex8(static_cast<std::uint32_t>(pnp_request(session, name, minor)));
  };
}

Action devices_command(Session& session, Arguments&) {
  return [&session] {
    std::string joined;
    // The names are joined by commas, and the text is empty when no device is there.
    for (const std::string& name : usb_serial_devices(session)) joined += (joined.empty() ? "" : ",") + name;
    return joined;
  };
}

Action setcommport_command(Session& session, Arguments& args) {
  // The COM number may be at most 9999.
  const auto number = static_cast<unsigned>(parse_number(args.positional(0, "COM number"), 9999));
  return [&session, number] {
    set_comm_port(session, number);
    return std::string("ok");
  };
}

Action ioctl_command(Session& session, Arguments& args) {
  const std::string name = adapter_name(args);
  // The code is bounded to 32 bits. in= bytes default to none and out= to a zero-length output.
  const auto code = static_cast<ULONG>(parse_number(args.positional(1, "I/O-control code"), UINT32_MAX));
  std::vector<std::uint8_t> input;
  if (auto in = args.option("in")) input = parse_data(*in, session.random());
  ULONG output_length = 0;
  if (auto out = args.option("out")) output_length = static_cast<ULONG>(parse_number(*out, kMaxDataBytes));
  return [&session, name, code, input, output_length] {
    const kernel::IoResult result = io_control(session, name, code, input, output_length);
    // The status is shown in hex, the information count in decimal, and the output bytes in hex.
    return "status=" + hex8(static_cast<std::uint32_t>(result.status)) + " info=" +
           std::to_string(result.information) + " out=" + hex_data(result.output);
  };
}

}  // namespace

void add_serial_commands(CommandTable& table) {
  // The plug usage has two lines, one for serial and one for bridge.
  table.add({"plug",
             "plug serial [as=NAME] [pid=0200|0210] [instance=TEXT] [portnumber=TEXT] "
             "[descriptors=overlong|truncated|no-bulk-in|no-bulk-out|no-interrupt|wrong-type|huge-count]\n"
             "plug bridge [as=NAME] [instance=TEXT] [printer=on|off|none] [id=TEXT|none]",
             plug_command});
  table.add({"unplug", "unplug NAME", unplug_command});
  table.add({"pnp", "pnp NAME start|stop|remove|query-stop|query-remove|cancel-stop|cancel-remove", pnp_command});
  table.add({"devices", "devices", devices_command});
  table.add({"setcommport", "setcommport N", setcommport_command});
  table.add({"ioctl", "ioctl NAME CODE [in=DATA] [out=N]", ioctl_command});
}

}  // namespace app
