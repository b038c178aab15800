/*
 * Writes a 64 KiB text file into the machine's C: drive folder, sends it through an open COM port
 * to the adapter at the far end with watched_transfer, saves what arrives, and reports how the two
 * compare. Both the sent and the saved files are read back from disk, so the comparison is between
 * files. The line's format gives the most bytes per second it can carry, and the measured rate is
 * set against it.
 */
#include "app/cli/demo_transfer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/cli/figures.h"
#include "app/cli/watched_transfer.h"
#include "app/script/session.h"
#include "devices/serial_adapter/line.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/machine.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 64 * 1024;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write shows in the stream's state when it is flushed.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A text file of numbered lines, cut at `size` bytes.
std::vector<std::uint8_t> demo_text(std::size_t size) {
  std::vector<std::uint8_t> text;
  // Lines are added until the size is reached; the last one is then cut, so the result is exactly
  // `size` bytes.
  for (unsigned line = 1; text.size() < size; ++line) {
    char row[96];
    const int n = std::snprintf(row, sizeof(row), "%05u  The quick brown fox jumps over the lazy dog, 115200 baud 8N1.\r\n", line);
    text.insert(text.end(), row, row + n);
  }
  text.resize(size);
  return text;
}

}  // namespace

void transfer_tour(Session& session, const vcomm::OpenPort& port, std::string_view near, std::string_view far,
                   const std::string& com, std::ostream& out, std::ostream* progress) {
  machine::Machine& m = session.machine();
  const fs::path drive_c = m.folder() / "drive_c";
  const fs::path sent_path = drive_c / "DEMO.TXT";
  const fs::path saved_path = drive_c / "DEMO.RCV";
  write_file(sent_path, demo_text(kFileBytes));
  // The bytes sent are those read back from the file, not the generated vector.
  std::vector<std::uint8_t> file = read_file(sent_path);
  out << "   the file C:\\DEMO.TXT holds " << file.size() << " bytes of text (" << sent_path.string() << ")\n";

  const devices::LineFormat format = m.uart_of(near).format();
  // Counted in half bits so 1.5 stop bits fit: 8N1 with two half stop bits gives 2 * (1 + 8) + 2 =
  // 20, ten bits a character, and at 115200 baud 2 * 115200 / 20 = 11520 bytes/s.
  const unsigned half_bits = 2U * (1U + format.data_bits + (format.parity == 'N' ? 0U : 1U)) + format.stop_half_bits;
  const double line_rate = 2.0 * format.baud / half_bits;
  out << "   at " << format.baud << " baud " << m.uart_of(near).framing() << ", " << half_bits / 2 << (half_bits % 2 != 0 ? ".5" : "")
      << " bits a character, the line carries at most " << fixed(line_rate, 0) << " bytes/s each way\n";

  // Default options; their chunk size is the one named in the report.
  const machine::TransferOptions options;
  const WatchedTransfer watched = watched_transfer(session, port, near, far, file, {}, options, progress);
  const machine::TransferResult& result = watched.result;
  write_file(saved_path, result.far_received);

  const bool same = read_file(saved_path) == file;
  const double seconds = static_cast<double>(result.out_time) / sim::kTicksPerSecond;
  // The share of the line is given as 0 when the format yields no rate, so nothing is divided by
  // zero.
  out << "   the application wrote it to " << com << " in chunks of " << options.chunk
      << " bytes; at the far end the second PC\n"
         "   read adapter "
      << far << " and saved C:\\DEMO.RCV: " << result.far_received.size() << " bytes, "
      << (same ? "identical to the file" : "NOT the same as the file") << "\n"
      << "   lost " << result.out.lost << ", corrupt " << result.out.corrupt << "; " << fixed(seconds, 2)
      << " s of virtual time, " << fixed(result.out_rate(), 0) << " bytes/s = "
      << fixed(line_rate > 0 ? 100.0 * result.out_rate() / line_rate : 0.0, 1) << "% of the line; "
      << fixed(watched.wall_seconds, 2) << " s of wall time\n";
}

}  // namespace app
