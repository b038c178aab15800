// krlbay as the CUPS backend "krlbay": a queue whose device URI is
// krlbay:/KRLLPTn?machine=DIR[&printer-id=TEXT][&out=FILE][&printer-state=S] prints its jobs on the
// simulated PC.  CUPS starts a backend with argv[0] naming it (its file name when it lists
// devices, the queue's device URI for a job) and with its own environment; krlbay is the backend
// only then, so that the same file serves people and CUPS alike.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace app {

// The exit codes of a CUPS backend.
enum class BackendExit : int { Ok = 0, Failed = 1, AuthRequired = 2, Hold = 3, Stop = 4, Cancel = 5, Retry = 6 };

// True when argv[0] is "krlbay" (any folder) or a krlbay: URI and CUPS's environment is there
// (DEVICE_URI, or SOFTWARE naming CUPS).
bool started_as_cups_backend(std::string_view argv0);

// The machine a URI without machine= prints on: $KRLBAY_MACHINE when set (cupsd.conf: SetEnv),
// else /var/lib/krlbay/default, the folder the setup script makes for the user lp.
std::string backend_default_machine();

struct BackendUri {
  std::string port;
  std::string machine;
  std::optional<std::string> printer_id;
  std::optional<std::string> out;
  std::optional<std::string> printer_state;
};
// Reads "krlbay:/PORT?key=value&..." (percent escapes decoded); nullopt with `problem` set for
// anything else.
std::optional<BackendUri> parse_backend_uri(std::string_view uri, std::string& problem);

// `args`: what follows argv[0] (none, or job-id user title copies options [file]); `in`: the job's
// data when no file is given.  Messages for CUPS ("STATE:", "INFO:", "ERROR:") go to `err`.
int cups_backend(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace app
