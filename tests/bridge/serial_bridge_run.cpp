/*
 * Starts the krlbay program as a child process with `serial` arguments built from the options, and
 * sends its standard output and error to files in the caller's folder. A test can then poll those
 * files for text, read them back for a failure message, and stop the program with SIGINT. The
 * constructor fixes every path under the folder before the child starts, so com(), line() and the
 * output files name the places the child was told to use. Waiting rereads the whole output file
 * each time it checks.
 */
#include "tests/bridge/serial_bridge_run.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace bridge_harness {
namespace {

namespace fs = std::filesystem;

// wait_for_output sleeps this long between checks, so it can return up to one interval after its
// limit has passed.
constexpr std::chrono::milliseconds kPollInterval{20};

// Each call reopens the file and reads it from its start, so callers always see everything written
// so far and never just the new part.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program path goes first, as argv[0]. --machine and --link always point into the folder,
// --line-link is passed only for the pty line, and --line-control and --pcap are passed only when
// set. The speed goes through an ostream, so 0.5 becomes "0.5" and 1 becomes "1".
std::vector<std::string> arguments(const fs::path& krlbay, const fs::path& folder, const SerialBridgeOptions& options) {
  std::ostringstream speed;
  speed << options.speed;
  std::vector<std::string> args{krlbay.string(), "serial", "--machine", (folder / "machine").string(),
                                "--line", options.line, "--link", (folder / "com").string(),
                                "--speed", speed.str()};
  if (options.line == "pty") {
    args.push_back("--line-link");
    args.push_back((folder / "line").string());
  }
  if (options.line_control) {
    args.push_back("--line-control");
    args.push_back((folder / "control").string());
  }
  if (options.pcap) {
    args.push_back("--pcap");
    args.push_back(options.pcap->string());
  }
  return args;
}

}  // namespace

// process_ is built last because it is declared last, so out_ and err_ already hold their paths
// when they are handed to it. line_ is set even when the line is not "pty", although the child is
// then not asked to create it.
SerialBridgeRun::SerialBridgeRun(const fs::path& krlbay, const fs::path& folder, const SerialBridgeOptions& options)
    : out_(folder / "krlbay.out"),
      err_(folder / "krlbay.err"),
      com_(folder / "com"),
      line_(folder / "line"),
      process_(arguments(krlbay, folder, options), out_, err_) {}

bool SerialBridgeRun::wait_until_running(std::chrono::milliseconds limit) {
  return wait_for_output("running in real time", limit);
}

// `from` lets a caller wait only for new text: pass output().size() taken before an action. The
// deadline is checked after the output, so text already present when the limit passes is still
// found.
bool SerialBridgeRun::wait_for_output(std::string_view text, std::chrono::milliseconds limit, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (output().find(text, from) != std::string::npos) return true;
    // Whatever it wrote before it ended is looked at once more.
    if (process_.wait_for(std::chrono::milliseconds{0})) return output().find(text, from) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string SerialBridgeRun::output() const { return contents(out_); }

std::string SerialBridgeRun::report() const {
  return "krlbay serial said:\n" + output() + "\nand on its error output:\n" + contents(err_);
}

// If the limit passes, the result is empty and the child is still running.
std::optional<int> SerialBridgeRun::interrupt(std::chrono::milliseconds limit) {
  process_.signal(SIGINT);
  return process_.wait_for(limit);
}

}  // namespace bridge_harness
