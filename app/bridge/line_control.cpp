/*
 * Lets a script drive the far end's modem lines through a named pipe. The constructor creates the
 * pipe and watches it, and the destructor removes it. Each line written to the pipe is a command
 * such as "dcd on" or "cts off", which goes to LineBridge::set_line; anything else is reported
 * through `say_`.
 */
#include "app/bridge/line_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "app/bridge/system_failure.h"
#include "devices/serial_adapter/control_protocol.h"

namespace app {
namespace {

constexpr std::array kLines{std::pair{"dcd", devices::kMsrDcd}, std::pair{"dsr", devices::kMsrDsr},
                            std::pair{"cts", devices::kMsrCts}, std::pair{"ri", devices::kMsrRi}};

}  // namespace

LineControl::LineControl(sim::OutsideWorld& outside, std::filesystem::path path, LineBridge& line, Say say)
    : outside_(outside), path_(std::move(path)), line_(line), say_(std::move(say)) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path_, error);
  // An existing named pipe at the path is removed and made again, but any other kind of file stops
  // construction.
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_fifo(status))
      throw std::runtime_error("will not replace " + path_.string() + ": it is not a named pipe");
    std::filesystem::remove(path_, error);
  }
  if (::mkfifo(path_.c_str(), 0660) != 0) throw system_failure("cannot make the pipe " + path_.string());
  // Opened for writing too, so that it never reads as ended between two writers.
  pipe_ = sim::FileDescriptor(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!pipe_) throw system_failure("cannot open the pipe " + path_.string());
  watch_ = outside_.watch(pipe_.get(), POLLIN, [this](short) { readable(); });
}

LineControl::~LineControl() {
  if (watch_) outside_.unwatch(*watch_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void LineControl::readable() {
  std::array<char, 512> buffer;
  for (;;) {
    const ssize_t n = ::read(pipe_.get(), buffer.data(), buffer.size());
    // Zero or a failure ends this pass; the pipe is opened for writing too, so an empty pipe fails
    // with EAGAIN rather than reading as ended.
    if (n <= 0) return;
    partial_.append(buffer.data(), static_cast<std::size_t>(n));
    // A command split across reads waits in `partial_`: "dcd o" followed by "n\ndsr off\n" yields
    // "dcd on" and then "dsr off".
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      const std::string command = partial_.substr(0, end);
      partial_.erase(0, end + 1);
      carry_out(command);
    }
  }
}

void LineControl::carry_out(const std::string& command) {
  std::istringstream words(command);
  std::string name, state;
  words >> name >> state;
  // A blank line is skipped without a word, and any words after the state are ignored.
  if (name.empty()) return;
  for (const auto& [line, bit] : kLines) {
    if (name == line && (state == "on" || state == "off")) {
      line_.set_line(bit, state == "on");
      return;
    }
  }
  say_("line control: '" + command + "' is not a command (dcd, dsr, cts or ri, then on or off)");
}

}  // namespace app
