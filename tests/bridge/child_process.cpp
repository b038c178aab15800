/*
 * Starts a program with fork and exec in a process group of its own, with its standard input from
 * /dev/null and its output and errors going to two files. A child that cannot open them or cannot
 * exec exits with 127. Once waitpid has reaped the program, its exit code is kept in exit_code_,
 * so that later waits return it, and neither signal nor the destructor's waitpid uses a reaped
 * process number.
 */
#include "tests/bridge/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace bridge_harness {
namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

// A program ended by SIGKILL (9) gives 128 + 9 = 137.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void become(char* const argv[], const char* out, const char* err) {
  ::setpgid(0, 0);
  const int in_fd = ::open("/dev/null", O_RDONLY);
  const int out_fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
  ::dup2(in_fd, STDIN_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  ::execvp(argv[0], argv);
  ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out,
                           const std::filesystem::path& err) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The argument pointers and the path strings are made before fork, because the child may only
  // make async-signal-safe calls and must not allocate.
  const std::string out_path = out.string(), err_path = err.string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + argv.at(0));
  if (pid_ == 0) become(args.data(), out_path.c_str(), err_path.c_str());
  // Also here, so that the group exists before this side could signal it.
  ::setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess() {
  // The whole group: what the program started may outlive it.
  ::kill(-pid_, SIGKILL);
  if (!exit_code_) {
    int status = 0;
    // Retried when a signal interrupts the wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<std::string> ChildProcess::shell(const std::string& command) { return {"/bin/sh", "-c", command}; }

void ChildProcess::signal(int number) const {
  if (!exit_code_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exit_code_) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      exit_code_ = exit_code_of(status);
      break;
    }
    // EINTR, or a zero from WNOHANG while the program still runs, falls through to the deadline
    // check.
    if (ended < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  return exit_code_;
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens the quoting, so it's
  // becomes 'it'\''s'.
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace bridge_harness
