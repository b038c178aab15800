// `krlbay serial` run as its users run it: a program of its own, with links to its two
// pseudo-terminals in a folder of the caller's, a fresh machine there, and Ctrl-C (SIGINT) to stop.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/bridge/child_process.h"

namespace bridge_harness {

struct SerialBridgeOptions {
  std::string line = "pty";                      // --line
  double speed = 1;                              // --speed
  std::optional<std::filesystem::path> pcap;     // --pcap
  bool line_control = false;                     // --line-control FOLDER/control
};

class SerialBridgeRun {
 public:
  // Starts `krlbay serial` with its machine, links and output in `folder`.
  SerialBridgeRun(const std::filesystem::path& krlbay, const std::filesystem::path& folder,
                  const SerialBridgeOptions& options);

  // Until it says it runs in real time (its links exist from then on).
  bool wait_until_running(std::chrono::milliseconds limit);
  // Until its output holds `text` at or after offset `from`; false when it ended first or the
  // limit passed.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit, std::size_t from = 0);
  std::string output() const;
  // Its output and errors, for a failure message.
  std::string report() const;

  const std::filesystem::path& com() const { return com_; }
  const std::filesystem::path& line() const { return line_; }
  pid_t pid() const { return process_.pid(); }

  // Ctrl-C: its exit code, or nothing when it has not ended within `limit`.
  std::optional<int> interrupt(std::chrono::milliseconds limit);

 private:
  std::filesystem::path out_, err_, com_, line_;
  ChildProcess process_;
};

}  // namespace bridge_harness
