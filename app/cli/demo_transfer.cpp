#include "app/cli/demo_transfer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/cli/demo_port.h"
#include "app/commands/machine_thread.h"
#include "app/script/session.h"
#include "devices/serial_adapter/line.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/machine.h"
#include "machine/serial_stream.h"
#include "platform/vcomm/port_host.h"
#include "platform/vcomm/serial_stack.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 64 * 1024;
constexpr ULONG kBaud = 115200;
constexpr ULONG kQueueBytes = 4096;

// A text file of numbered lines, cut at `size` bytes.
std::vector<std::uint8_t> demo_text(std::size_t size) {
  std::vector<std::uint8_t> text;
  for (unsigned line = 1; text.size() < size; ++line) {
    char row[96];
    const int n = std::snprintf(row, sizeof(row), "%05u  The quick brown fox jumps over the lazy dog, 115200 baud 8N1.\r\n", line);
    text.insert(text.end(), row, row + n);
  }
  text.resize(size);
  return text;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

}  // namespace

void transfer_tour(Session& session, std::string_view near, std::string_view far, const std::string& com,
                   std::ostream& out) {
  machine::Machine& m = session.machine();
  const std::string near_name(near), far_name(far);
  run_on_machine(session, "line plug", [&m, near_name, far_name] {
    m.plug_line(near_name, machine::LinePlugKind::NullModem, far_name);
  });

  const fs::path drive_c = m.folder() / "drive_c";
  const fs::path sent_path = drive_c / "DEMO.TXT";
  const fs::path saved_path = drive_c / "DEMO.RCV";
  write_file(sent_path, demo_text(kFileBytes));
  const std::vector<std::uint8_t> file = read_file(sent_path);
  out << "   the file C:\\DEMO.TXT holds " << file.size() << " bytes of text (" << sent_path.string() << ")\n";

  const auto opened = compute_on_machine<vcomm::SerialStack::OpenResult>(
      session, "open", [&m, com] { return m.port_host().open(com); });
  if (opened.port == nullptr) {
    out << "   opening " << com << " failed with error " << opened.error << '\n';
    return;
  }
  vcomm::OpenPort& port = *opened.port;
  call_port(session, port, &_PortFunctions::pPortSetup, static_cast<PUCHAR>(nullptr), kQueueBytes,
            static_cast<PUCHAR>(nullptr), ULONG{0});
  _DCB dcb{};
  call_port(session, port, &_PortFunctions::pPortGetCommState, &dcb);
  dcb.BaudRate = kBaud;
  dcb.ByteSize = 8;
  dcb.Parity = 0;
  dcb.StopBits = 0;
  call_port(session, port, &_PortFunctions::pPortSetCommState, &dcb, fBaudRate | fByteSize | fbParity | fStopBits);

  const devices::UartFirmware& uart = m.uart_of(near);
  const devices::LineFormat format = uart.format();
  const unsigned half_bits = 2U * (1U + format.data_bits + (format.parity == 'N' ? 0U : 1U)) + format.stop_half_bits;
  const double line_rate = 2.0 * format.baud / half_bits;
  out << "   " << com << " is set to " << uart.baud() << " baud " << uart.framing() << ", " << half_bits / 2 << (half_bits % 2 != 0 ? ".5" : "")
      << " bits a character: the line carries at most " << fixed(line_rate, 0) << " bytes/s each way\n";

  const machine::TransferOptions options;
  const sim::VTime limit = machine::transfer_time_limit(m, near, file.size(), options) + sim::seconds(30);
  const auto wall_start = std::chrono::steady_clock::now();
  // The work holds its own handle on the port: a transfer that misses its limit may still end
  // later, while the machine shuts down.
  const auto result = compute_on_machine<machine::TransferResult>(
      session, "transfer",
      [&m, handle = port, near_name, file, options]() mutable {
        return machine::run_transfer(m, handle, near_name, file, {}, options);
      },
      limit);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  write_file(saved_path, result.far_received);

  const BOOL closed = compute_on_machine<BOOL>(session, "close", [&m, &port] { return m.serial_stack().close(port); });
  run_on_machine(session, "delete", [&m] { m.port_host().delete_all(); });

  const bool same = read_file(saved_path) == file;
  const double seconds = static_cast<double>(result.out_time) / sim::kTicksPerSecond;
  out << "   the application wrote it to " << com << " in chunks of " << options.chunk
      << " bytes; at the far end a second host read\n"
         "   adapter "
      << far << " straight through its USB pipes and saved C:\\DEMO.RCV: " << result.far_received.size() << " bytes, "
      << (same ? "identical to the file" : "NOT the same as the file") << "\n"
      << "   lost " << result.out.lost << ", corrupt " << result.out.corrupt << "; " << fixed(seconds, 2)
      << " s of virtual time, " << fixed(result.out_rate(), 0) << " bytes/s = "
      << fixed(line_rate > 0 ? 100.0 * result.out_rate() / line_rate : 0.0, 1) << "% of the line; "
      << fixed(wall.count(), 2) << " s of wall time\n"
      << "   close: " << closed << ", and the port host deletes the port object\n";
}

}  // namespace app
