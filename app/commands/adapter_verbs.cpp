/*
 * Shared dispatch for commands of the form "NAME VERB ...": it reads the adapter's name, matches
 * the verb against the table's words and runs that entry. It also finds an adapter's UART
 * firmware, or raises a script error when there is none.
 */
#include "app/commands/adapter_verbs.h"

#include "app/commands/names.h"
#include "app/commands/serial_ops.h"
#include "app/script/script_error.h"
#include "devices/serial_adapter/serial_adapter.h"
#include "devices/serial_adapter/uart_firmware.h"

namespace app {

Action run_adapter_verb(const std::vector<AdapterVerbEntry>& verbs, std::string_view command, Session& session,
                        Arguments& args) {
  const std::string name = adapter_name(args);
  std::vector<std::string_view> words;
  for (const AdapterVerbEntry& v : verbs) words.push_back(v.word);
  const std::string what = std::string(command) + " action";
  // parse_choice returns an index into `words`, and `words` follows the order of `verbs`. Example:
  // "adapter s1 fail" against {requests, message, fail} gives 2.
  return verbs[parse_choice(args.positional(1, what), what, words)].run(session, args, name);
}

devices::UartFirmware& uart_of(Session& session, const std::string& name) {
  // A null result means the adapter runs no UART firmware; it becomes a ScriptError naming the
  // adapter.
  devices::UartFirmware* uart = machine::Machine::uart(find_serial(session, name));
  if (uart == nullptr) throw ScriptError("adapter '" + name + "' does not run the UART firmware");
  return *uart;
}

}  // namespace app
