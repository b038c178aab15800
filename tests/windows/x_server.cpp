/*
 * Starts a private Xvfb server as a child process and keeps one Xlib connection open to it, so
 * that the server's -terminate ends it with the test. Every user action and check is a shell
 * command (xdotool, ImageMagick's import and compare) prefixed with this server's DISPLAY. The
 * waiting methods poll with do-while loops, so a zero limit still makes one attempt. window_gone
 * relies on exactly that when it calls find_window with 0ms. screenshot_like repeats screenshot
 * and comparison until the picture matches or the time runs out.
 */
#include "tests/windows/x_server.h"

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace windows_harness {
namespace {

using namespace std::chrono_literals;
using bridge_harness::quoted;

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output of a shell command (its standard output only).
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

}  // namespace

// Polls the output file up to 500 times at 10ms, about five seconds. A number counts only once its
// newline is written, for example "93\n" gives ":93". A failed connection or an ended server
// leaves the loop and throws; server_ is still destroyed, being a constructed member.
XServer::XServer(const std::filesystem::path& work_dir) {
  const auto out = work_dir / "xvfb.out", err = work_dir / "xvfb.err";
  // -displayfd: Xvfb picks a free display itself and writes its number once it listens.
  server_ = std::make_unique<bridge_harness::ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-terminate"}, out, err);
  for (int i = 0; i < 500; ++i) {
    const std::string number = read_file(out);
    if (!number.empty() && number.back() == '\n') {
      display_ = ":" + number.substr(0, number.size() - 1);
      connection_ = XOpenDisplay(display_.c_str());
      if (connection_ != nullptr) return;
      break;
    }
    if (server_->wait_for(0ms)) break;
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("Xvfb did not start: " + read_file(err));
}

XServer::~XServer() {
  if (connection_ != nullptr) XCloseDisplay(static_cast<Display*>(connection_));
}

// A command killed by a signal gives -1 instead of an exit code.
int XServer::run(const std::string& command) const {
  const int status = std::system(("DISPLAY=" + display_ + " " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The title is anchored with ^ and $, so only an exact title matches, and the first id xdotool
// prints is returned without its newline.
std::optional<std::string> XServer::find_window(const std::string& title, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::string id = output_of("DISPLAY=" + display_ + " xdotool search --onlyvisible --name " +
                               quoted("^" + title + "$") + " 2>/dev/null | head -n 1");
    if (!id.empty()) return id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool XServer::window_gone(const std::string& title, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (!find_window(title, 0ms)) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The trailing newline makes the match exact: "HEIGHT=232\n" is not found in a window reporting
// HEIGHT=2320.
bool XServer::wait_for_height(const std::string& window, int height, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string wanted = "HEIGHT=" + std::to_string(height) + "\n";
  do {
    if (output_of("DISPLAY=" + display_ + " xdotool getwindowgeometry --shell " + window + " 2>/dev/null").find(wanted) !=
        std::string::npos)
      return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// xdotool moves relative to the window, then presses button 1 there; the exit code is ignored.
void XServer::click(const std::string& window, int x, int y) const {
  run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

void XServer::type(const std::string& text) const { run("xdotool type --delay 20 " + quoted(text)); }

void XServer::key(const std::string& name) const { run("xdotool key " + quoted(name)); }

// The pointer is first put at 5,5 inside the window, because with no window manager the keys go to
// the window under the pointer.
void XServer::key_in(const std::string& window, const std::string& name) const {
  run("xdotool mousemove --window " + window + " 5 5 key " + quoted(name));
}

// -window root captures the whole 800x600 screen, not just one window.
void XServer::screenshot(const std::filesystem::path& png) const {
  run("import -window root " + quoted(png.string()));
}

namespace {

// How many pixels of two same-sized images differ by more than a fuzz of 10 %; nullopt when
// ImageMagick cannot compare them (missing file, other size).
std::optional<long> differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b,
                                     const std::filesystem::path& difference_png) {
  // compare prints the count on standard error and exits 0 (same), 1 (different) or 2 (error).
  const std::string out = output_of("compare -metric AE -fuzz 10% " + quoted(a.string()) + " " + quoted(b.string()) +
                                    " " + quoted(difference_png.string()) + " 2>&1");
  // compare writes its count to standard error, and 2>&1 folds it into the output. stol reads the
  // leading number, for example "1234" gives 1234. Output that starts with an error message, or a
  // number out of range, throws and gives nullopt.
  try {
    std::size_t used = 0;
    const long count = std::stol(out, &used);
    return count;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<long> XServer::screenshot_like(const std::filesystem::path& png, const std::filesystem::path& reference,
                                             std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // For example dir/changed.png gets its difference image at dir/diff-changed.png.
  const auto difference = png.parent_path() / ("diff-" + png.filename().string());
  std::optional<long> differing;
  do {
    screenshot(png);
    differing = differing_pixels(png, reference, difference);
    if (differing && *differing <= kScreenTolerance) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // This is the last attempt's result. It may be above kScreenTolerance if the time ran out, and
  // it is nullopt only when that last comparison failed.
  return differing;
}

}  // namespace windows_harness
