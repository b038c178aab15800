// The adapter's hardware side: the vendor requests it received, the messages of its interrupt
// pipe, and transfers it is told to fail (adapter).
#include <string>
#include <vector>

#include "app/commands/adapter_verbs.h"
#include "app/commands/commands.h"
#include "app/commands/machine_thread.h"
#include "app/commands/serial_ops.h"
#include "app/script/format.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "devices/serial_adapter/serial_adapter.h"
#include "devices/serial_adapter/uart_firmware.h"

namespace app {
namespace {

// "5=0C000000" for data the host sent, "2<30" for the bytes the adapter returned.
std::string show_request(const devices::VendorRequest& request) {
  return std::to_string(request.code) + (request.device_to_host ? "<" : "=") + hex_digits(request.data);
}

// The requests are taken when the action runs, not when the line is parsed. They are joined by
// single spaces, and the result is an empty string if the adapter returned none.
Action adapter_requests(Session& session, Arguments&, const std::string& name) {
  return [&session, name] {
    std::string shown;
    for (const devices::VendorRequest& r : find_serial(session, name).device->take_requests()) {
      shown += (shown.empty() ? "" : " ") + show_request(r);
    }
    return shown;
  };
}

Action adapter_message(Session& session, Arguments& args, const std::string& name) {
  // TYPE and byte= are parsed with UINT8_MAX as their bound, when the script line is read and
  // before anything runs. Without byte=, the byte sent is 0.
  const auto type = static_cast<std::uint8_t>(parse_number(args.positional(2, "message type"), UINT8_MAX));
  std::uint8_t byte = 0;
  if (auto v = args.option("byte")) byte = static_cast<std::uint8_t>(parse_number(*v, UINT8_MAX));
  return [&session, name, type, byte] {
    // The firmware is looked up on the script's thread when the action runs, so a missing or
    // non-UART adapter becomes a script error at that point. Only the send itself runs on the
    // machine thread.
    devices::UartFirmware* uart = &uart_of(session, name);
    run_on_machine(session, "adapter message", [uart, type, byte] { uart->send_message(type, byte); });
    return std::string("ok");
  };
}

Action adapter_fail(Session& session, Arguments& args, const std::string& name) {
  // The order of kPipes matches the first three choices of the pipe word. "requests" gets index 3,
  // which equals std::size(kPipes), and is handled separately below.
  static const devices::Pipe kPipes[] = {devices::Pipe::BulkIn, devices::Pipe::BulkOut, devices::Pipe::InterruptIn};
  static const devices::PipeFailure kFailures[] = {devices::PipeFailure::Stall, devices::PipeFailure::Error,
                                                   devices::PipeFailure::Never};
  const std::size_t target = parse_choice(args.positional(2, "pipe"), "pipe", {"in", "out", "int", "requests"});
  // The defaults are a stall on the next single transfer; status= and count= override them.
  devices::PipeFailure how = devices::PipeFailure::Stall;
  if (auto v = args.option("status")) how = kFailures[parse_choice(*v, "failure", {"stall", "error", "never"})];
  unsigned count = 1;
  if (auto v = args.option("count")) count = static_cast<unsigned>(parse_number(*v, UINT32_MAX));
  return [&session, name, target, how, count] {
    devices::SerialAdapter* device = find_serial(session, name).device;
    run_on_machine(session, "adapter fail", [device, target, how, count] {
      // Example: "fail requests" gives index 3 and goes to fail_next_requests. "fail int" gives
      // index 2, InterruptIn.
      if (target == std::size(kPipes)) {
        device->fail_next_requests(how, count);
      } else {
        device->fail_next(kPipes[target], how, count);
      }
    });
    return std::string("ok");
  };
}

// The verb table is static and built on the first call. Its order fixes the index that
// run_adapter_verb chooses.
Action adapter_command(Session& session, Arguments& args) {
  static const std::vector<AdapterVerbEntry> verbs = {
      {"requests", adapter_requests}, {"message", adapter_message}, {"fail", adapter_fail}};
  return run_adapter_verb(verbs, "adapter", session, args);
}

}  // namespace

void add_adapter_commands(CommandTable& table) {
  table.add({"adapter",
             "adapter NAME requests\n"
             "adapter NAME message TYPE [byte=N]\n"
             "adapter NAME fail in|out|int|requests [status=stall|error|never] [count=N]",
             adapter_command});
}

}  // namespace app
