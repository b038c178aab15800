#include "app/cli/demo_cable.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/demo_port.h"
#include "app/commands/machine_thread.h"
#include "app/commands/serial_ops.h"
#include "app/script/format.h"
#include "app/script/session.h"
#include "devices/serial_adapter/control_protocol.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/far_host.h"
#include "machine/machine.h"
#include "platform/vcomm/port_host.h"
#include "platform/vcomm/serial_stack.h"

namespace app {
namespace {

constexpr ULONG kBaud = 115200;
constexpr ULONG kQueueBytes = 4096;

// The UART's modem control register: DTR, RTS, and OUT2 (which a PC's port keeps on).
constexpr std::uint8_t kDtr = 0x01;
constexpr std::uint8_t kRts = 0x02;
constexpr std::uint8_t kOut2 = 0x08;
constexpr std::uint8_t kLineControlBreak = 0x40;

// "CTS, DSR and DCD on" for the lines of a modem status byte that are raised.
std::string lines_on(unsigned status) {
  std::vector<std::string> names;
  for (const auto& [bit, name] : {std::pair{devices::kMsrCts, "CTS"}, std::pair{devices::kMsrDsr, "DSR"},
                                  std::pair{devices::kMsrRi, "RI"}, std::pair{devices::kMsrDcd, "DCD"}}) {
    if ((status & bit) != 0) names.emplace_back(name);
  }
  if (names.empty()) return "no line on";
  std::string text = names.front();
  for (std::size_t i = 1; i < names.size(); ++i) text += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return text + " on";
}

struct ModemReadings {
  // What GetModemStatus returns at the near end once the far end raised DTR and RTS, and once it
  // dropped DTR again.
  ULONG far_raises_both = 0;
  ULONG far_drops_dtr = 0;
  // The far adapter's modem status register once the near end cleared RTS.
  std::uint8_t far_sees_without_rts = 0;
};

// The far end's program sets its adapter's lines; the near application reads its own status, then
// clears RTS and sets it again.
ModemReadings read_modem_lines(Session& session, const vcomm::OpenPort& port, std::string_view near,
                               std::string_view far) {
  machine::Machine& m = session.machine();
  const std::uint8_t far_address = find_serial(session, far).address;
  return compute_on_machine<ModemReadings>(
      session, "modem lines",
      [&m, port = vcomm::OpenPort(port), far_address, near_name = std::string(near), far_name = std::string(far)]() mutable {
        const devices::UartFirmware& uart = m.uart_of(near_name);
        machine::FarHost host(m.host_controller(), far_address);
        const auto near_status = [&](std::uint8_t far_modem_control) {
          const auto line_control = static_cast<std::uint8_t>(uart.line_control() & ~kLineControlBreak);
          if (!host.set_uart(uart.divisor(), line_control, far_modem_control)) {
            throw machine::Refused("adapter '" + far_name + "' refused its line settings");
          }
          ULONG status = 0;
          port.call(&_PortFunctions::pPortGetModemStatus, &status);
          return status;
        };
        ModemReadings readings;
        readings.far_raises_both = near_status(kDtr | kRts | kOut2);
        readings.far_drops_dtr = near_status(kRts | kOut2);
        port.call(&_PortFunctions::pPortEscapeFunction, ULONG{CLRRTS}, ULONG_PTR{0}, static_cast<PVOID>(nullptr));
        readings.far_sees_without_rts = m.uart_of(far_name).modem_status();
        port.call(&_PortFunctions::pPortEscapeFunction, ULONG{SETRTS}, ULONG_PTR{0}, static_cast<PVOID>(nullptr));
        return readings;
      });
}

}  // namespace

vcomm::OpenPort cable_tour(Session& session, std::string_view near, std::string_view far, const std::string& com,
                           std::ostream& out) {
  machine::Machine& m = session.machine();
  run_on_machine(session, "line plug", [&m, near_name = std::string(near), far_name = std::string(far)] {
    m.plug_line(near_name, machine::LinePlugKind::NullModem, far_name);
  });
  const auto opened = compute_on_machine<vcomm::SerialStack::OpenResult>(
      session, "open", [&m, com] { return m.port_host().open(com); });
  if (opened.port == nullptr) throw std::runtime_error("opening " + com + " failed with error " + std::to_string(opened.error));
  const vcomm::OpenPort port = *opened.port;
  vcomm::OpenPort call_handle = port;
  call_port(session, call_handle, &_PortFunctions::pPortSetup, static_cast<PUCHAR>(nullptr), kQueueBytes,
            static_cast<PUCHAR>(nullptr), ULONG{0});
  _DCB dcb{};
  call_port(session, call_handle, &_PortFunctions::pPortGetCommState, &dcb);
  dcb.BaudRate = kBaud;
  dcb.ByteSize = 8;
  dcb.Parity = 0;
  dcb.StopBits = 0;
  // All of it, as an application's SetCommState passes it: the flow limits are the driver's own.
  call_port(session, call_handle, &_PortFunctions::pPortSetCommState, &dcb,
            fBaudRate | fByteSize | fbParity | fStopBits | fXonLim | fXoffLim);
  out << "   " << com << " is opened again (" << m.uart_of(near).baud() << " baud " << m.uart_of(near).framing() << ", a "
      << kQueueBytes << "-byte receive queue);\n   adapter " << far
      << " is driven by a program on a second PC, straight through its USB pipes.\n";

  const ModemReadings readings = read_modem_lines(session, port, near, far);
  out << "   " << far << " raises DTR and RTS: GetModemStatus on " << com << " returns " << hex(readings.far_raises_both)
      << ": " << lines_on(readings.far_raises_both)
      << "\n                         (the low four bits flag the lines that changed since the last read)\n"
      << "   " << far << " drops DTR:          GetModemStatus on " << com << " returns " << hex(readings.far_drops_dtr)
      << ": " << lines_on(readings.far_drops_dtr) << '\n'
      << "   " << com << " clears RTS (escape CLRRTS): " << far << "'s modem status shows "
      << lines_on(readings.far_sees_without_rts) << '\n';
  return port;
}

}  // namespace app
