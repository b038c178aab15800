// Each scenario runs as "krlbay run --seed S -" in a child process, so that a crash, a sanitizer
// report or a verifier report (which ends the process) is caught as that seed's failure.  The
// checks are observers: the child's exit status (0: every expectation of the script held, and
// the machine shut down with no pool left to its drivers) and its standard error (empty).
#include "app/soak/soak_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/machine_folder.h"
#include "app/script/values.h"
#include "app/soak/soak_scenario.h"

extern char** environ;

namespace app {
namespace {

struct SoakOptions {
  std::uint64_t first = 1;
  std::uint64_t count = 20;
  bool print = false;  // print the scenario of the first seed and run nothing
};

std::optional<SoakOptions> parse(std::span<const std::string_view> args, std::ostream& err) {
  SoakOptions options;
  bool count_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--print") {
      options.print = true;
      continue;
    }
    if ((arg != "--seeds" && arg != "--seed") || i + 1 == args.size()) {
      err << "krlbay soak: " << (arg.starts_with("--") ? "bad option '" : "unexpected '") << arg << "'\n"
          << kSoakUsage << '\n';
      return std::nullopt;
    }
    try {
      const std::uint64_t n = parse_number(args[++i]);
      if (arg == "--seed") {
        options.first = n;
        if (!count_given) options.count = 1;
      } else {
        options.count = n;
        count_given = true;
      }
    } catch (const std::exception& e) {
      err << "krlbay soak: " << arg << ": " << e.what() << '\n' << kSoakUsage << '\n';
      return std::nullopt;
    }
  }
  return options;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int status = -1;  // the exit status, or -1 when the process did not exit (a signal)
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs `self run --seed S SCRIPT` with its output in files of `folder`.
Outcome run_child(const char* self, std::uint64_t seed, const std::filesystem::path& folder, const std::string& script) {
  const std::filesystem::path script_file = folder / "scenario.krl", out_file = folder / "out", err_file = folder / "err";
  std::ofstream(script_file, std::ios::binary) << script;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string seed_text = std::to_string(seed);
  std::vector<const char*> argv{self, "run", "--seed", seed_text.c_str(), script_file.c_str(), nullptr};
  pid_t pid = 0;
  Outcome o;
  const int error = posix_spawn(&pid, self, &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    o.err = std::string("cannot start ") + self + ": " + std::strerror(error);
    return o;
  }
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) o.signal = WTERMSIG(raw);
  o.out = read_file(out_file);
  o.err = read_file(err_file);
  return o;
}

// The last lines of the output, where a failing script says why.
std::string tail(const std::string& text, int lines) {
  std::size_t at = text.size();
  for (int i = 0; i <= lines && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

int soak_cli(std::span<const std::string_view> args, const char* self, std::ostream& out, std::ostream& err) {
  const std::optional<SoakOptions> options = parse(args, err);
  if (!options) return 2;
  if (options->print) {
    out << soak_scenario(options->first);
    return 0;
  }
  TemporaryFolder folder;
  for (std::uint64_t seed = options->first; seed < options->first + options->count; ++seed) {
    const std::string script = soak_scenario(seed);
    const Outcome o = run_child(self, seed, folder.path(), script);
    if (o.status == 0 && o.err.empty()) {
      out << "soak: seed " << seed << " ok" << std::endl;
      continue;
    }
    out << "soak: seed " << seed << " FAILED: "
        << (o.signal != 0 ? "killed by signal " + std::to_string(o.signal) : "exit status " + std::to_string(o.status))
        << "\n--- the end of its output ---\n"
        << tail(o.out, 8) << "--- its standard error ---\n"
        << o.err << "--- its script (replay: krlbay soak --seed " << seed << " --print >s.krl; krlbay run --seed "
        << seed << " s.krl) ---\n"
        << script << std::flush;
    return 1;
  }
  out << "soak: " << options->count << (options->count == 1 ? " seed" : " seeds") << " passed" << std::endl;
  return 0;
}

}  // namespace app
