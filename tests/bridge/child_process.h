// A program started by a test or a benchmark, in a process group of its own, so that it and
// whatever it starts (a shell's commands, socat's EXEC) end together.  Whatever path the caller
// leaves by, the group is killed and the program reaped when the object goes: no test leaves
// processes behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bridge_harness {

class ChildProcess {
 public:
  // Runs argv (argv[0] looked up in PATH) with standard input from /dev/null and its output and
  // errors written to the two files.  Throws std::system_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out,
               const std::filesystem::path& err);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // `command` run by /bin/sh.
  static std::vector<std::string> shell(const std::string& command);

  pid_t pid() const { return pid_; }
  // To the program itself, not its group: a program's own Ctrl-C handling is what is tried.
  void signal(int number) const;
  // Waits up to `limit` for the program to end: its exit code, 128 + N when signal N ended it,
  // or nothing while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// `text` quoted for /bin/sh.
std::string quoted(const std::string& text);

}  // namespace bridge_harness
