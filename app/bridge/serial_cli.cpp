/*
 * Runs `krlbay serial`: it locks and opens the machine folder, plugs the serial adapter, and
 * offers its COM port as a pseudo-terminal. The adapter's line goes to a pty, a TCP connection or
 * a loopback plug, and the simulation then runs in real time until a stop signal. Each setup step
 * inside the machine goes through m.run under a simulated time limit, and every failure before the
 * loop becomes an exception that serial_cli turns into exit status 1. Order matters: the port is
 * opened before the line bridge and line control are built, and at the end the relay is stopped
 * before those are reset and the port closed.
 */
#include "app/bridge/serial_cli.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/bridge/com_bridge.h"
#include "app/bridge/line_bridge.h"
#include "app/bridge/line_control.h"
#include "app/bridge/pty_link.h"
#include "app/bridge/serial_adapter_choice.h"
#include "app/bridge/serial_options.h"
#include "app/bridge/speed_report.h"
#include "app/bridge/stable_link.h"
#include "app/bridge/tcp_link.h"
#include "app/bridge/wall_timer.h"
#include "app/cli/command_help.h"
#include "app/cli/live_output.h"
#include "app/cli/machine_folder.h"
#include "machine/machine.h"
#include "machine/machine_lock.h"
#include "platform/sim/outside_world.h"
#include "platform/sim/real_time.h"
#include "platform/vcomm/port_host.h"

namespace app {
namespace {

// Simulated-time limit for each m.run step and for the relay shutdown; a plug or open step that
// misses it throws.
constexpr sim::VTime kSetupLimit = sim::seconds(30);
// Wall time between flushes of the capture file while --pcap is given.
constexpr std::chrono::milliseconds kCaptureFlushPeriod{100};
constexpr std::chrono::milliseconds kIdleLag{500};

// Ctrl-C and termination end the run between two simulated events; the handler only raises the
// flag and breaks the wait.
volatile std::sig_atomic_t g_stop_requested = 0;
// Non-null only while a StopSignals lives, so the handler reaches only an OutsideWorld that is
// still in scope.
sim::OutsideWorld* g_outside = nullptr;

extern "C" void request_stop(int) {
  g_stop_requested = 1;
  if (g_outside != nullptr) g_outside->interrupt();
}

class StopSignals {
 public:
  // Clears the flag first, so a stop left over from an earlier run does not end this one at once;
  // the old actions are kept for the destructor. sa_flags stays zero, so without SA_RESTART a
  // blocked system call returns EINTR.
  explicit StopSignals(sim::OutsideWorld& outside) {
    g_stop_requested = 0;
    g_outside = &outside;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    sigaction(SIGHUP, &action, &old_hup_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
    // Cleared after the old handlers are back, so a later signal never touches an OutsideWorld
    // about to be destroyed.
    g_outside = nullptr;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
};

// Each message goes on its own line after the prefix, and endl flushes it at once; `out` is
// captured by reference and must outlive the returned Say.
Say prefixed(std::ostream& out, std::string prefix) {
  return [&out, prefix = std::move(prefix)](const std::string& text) { out << prefix << text << std::endl; };
}

// options.line has passed valid_line, so tcp: always has a parsed address, and anything that is
// neither pty nor tcp: here is listen: (loopback never reaches this).
std::unique_ptr<ByteLink> make_line_link(const SerialOptions& options, sim::OutsideWorld& outside) {
  if (options.line == "pty") return std::make_unique<PtyLink>(outside);
  if (options.line.starts_with("tcp:"))
    return std::make_unique<TcpClientLink>(outside, *parse_tcp_address(options.line.substr(4)));
  const std::string where = options.line.substr(7);  // listen:
  std::optional<TcpAddress> address = parse_tcp_address(where);
  // When parse_tcp_address finds no host:port form, as in listen:4000, the whole value is the port
  // and the host is empty.
  if (!address) address = TcpAddress{"", where};
  return std::make_unique<TcpListenLink>(outside, *address);
}

// What the adapter's line goes to, for the user.
std::string line_description(const SerialOptions& options, const ByteLink& link, const std::optional<StableLink>& symlink) {
  return "the adapter's line goes to " + link.where() + (symlink ? " (also " + symlink->path().string() + ")" : "") +
         (options.line == "pty" ? ": the device at the far end is the program that opens it"
          : options.line.starts_with("tcp:") ? ": krlbay connects to the device at the far end there"
                                              : ": the device at the far end connects there");
}

int run_bridge(const SerialOptions& options, std::ostream& out) {
  const std::filesystem::path folder = options.machine ? *options.machine : default_machine_folder();
  // Lives until run_bridge returns, past m.shut_down().
  const machine::MachineLock lock(folder, "krlbay serial");
  machine::MachineOptions machine_options{folder, 1, options.pcap};
  machine_options.port_host_numbers_adapters = true;
  machine_options.install_package_when_new = true;
  machine::Machine m(machine_options);
  if (options.log) print_log_lines(m, out);
  m.kernel().log().keep_at_most(kRecentLogLines);

  const AdapterChoice adapter = choose_serial_adapter(m, options.com_number);
  out << "krlbay serial: " << adapter.com << " on a USB serial adapter of the machine in " << folder.string()
      << std::endl;

  // Everything that can fail at the start is done before the user is told to open the port.
  sim::OutsideWorld outside;
  PtyLink com_link(outside);
  std::optional<StableLink> com_symlink;
  // The --link path leads to the pseudo-terminal's slave path.
  if (options.link) com_symlink.emplace(*options.link, com_link.where());

  std::unique_ptr<ByteLink> line_link;
  std::optional<StableLink> line_symlink;
  // Loopback has no outside link: the plug goes in inside the machine, line_link stays null and no
  // LineBridge is built.
  if (options.line == "loopback") {
    if (!m.run("plug", [&m, name = adapter.name] { m.plug_line(name, machine::LinePlugKind::Loopback); }, kSetupLimit))
      throw std::runtime_error("plugging the loopback plug did not finish");
  } else {
    line_link = make_line_link(options, outside);
    if (options.line_link) line_symlink.emplace(*options.line_link, line_link->where());
  }

  ComBridge com(m.scheduler(), outside, com_link, prefixed(out, ""));
  std::optional<LineBridge> line;
  std::string open_error;
  // Exceptions are caught inside the machine's run and carried out through open_error. A false
  // result with an empty open_error means the limit passed.
  if (!m.run("open", [&] {
        try {
          // The port host has the driver make the port object that the serial stack then opens.
          if (!m.port_host().create_port(adapter.com)) throw std::runtime_error("the driver made no port " + adapter.com);
          com.open(m.serial_stack(), adapter.com);
        } catch (const std::exception& e) {
          open_error = e.what();
        }
      }, kSetupLimit) || !open_error.empty())
    throw std::runtime_error(open_error.empty() ? "opening " + adapter.com + " did not finish" : open_error);
  // Built only once the port is open. line_control below dereferences line; parse_serial_options
  // refuses --line-control with loopback, the only case without a line.
  if (line_link) line.emplace(m.scheduler(), m.line_peer(adapter.name), *line_link, prefixed(out, "line: "));
  std::optional<LineControl> line_control;
  if (options.line_control) line_control.emplace(outside, *options.line_control, *line, prefixed(out, "line: "));
  com.watch_for_losses(m.kernel().log());

  out << adapter.com << " is " << com_link.where() << (com_symlink ? " (also " + com_symlink->path().string() + ")" : "")
      << ": open it with any serial program" << std::endl;
  if (line_link)
    out << line_description(options, *line_link, line_symlink) << std::endl;
  else
    out << "the adapter's line ends in a loopback plug: what " << adapter.com << " sends comes back to it" << std::endl;
  if (line_control)
    out << "write dcd, dsr, cts or ri, then on or off, to " << options.line_control->string()
        << " to drive the far end's modem lines" << std::endl;

  // Installed only now, so a Ctrl-C during setup still ends the process in the default way.
  StopSignals signals(outside);
  sim::RealTime real_time(m.scheduler(), outside, options.speed);
  // A quiet port runs the driver's tick in batches: every outside event still arrives on time.
  real_time.set_idle_lag(kIdleLag);
  out << "running in real time";
  if (options.speed != 1.0) out << " at " << options.speed << " times the wall clock";
  out << "; Ctrl-C stops" << std::endl;
  // The relay threads use the bridge; they end before it goes, whatever ends the run.
  const auto end_relay = [&] {
    com.stop();
    m.scheduler().run_while_not([&com] { return com.stopped(); }, m.scheduler().now() + kSetupLimit);
  };
  // A capture is followed live (tshark, Wireshark) and survives a kill: its records reach the
  // file at least this often.
  WallTimer capture_flush;
  // Unwatched after the loop, so no timed flush runs during the shutdown steps.
  std::optional<sim::OutsideWorld::WatchId> capture_watch;
  if (options.pcap) {
    capture_watch = outside.watch_timer(capture_flush.fd(), [&](short) {
      capture_flush.acknowledge();
      m.flush_capture();
    });
    capture_flush.arm(kCaptureFlushPeriod, kCaptureFlushPeriod);
  }
  std::optional<SpeedReport> speed_report;
  // Only when a speed other than 1 was asked; its summary is printed when the run stops.
  if (options.speed != 1.0) speed_report.emplace(m.scheduler(), outside, options.speed, prefixed(out, ""));
  try {
    com.start();
    if (line) line->start();
    // Returns once the handler has set the flag and interrupted the wait.
    real_time.run([] { return g_stop_requested != 0; });
  } catch (...) {
    end_relay();
    throw;
  }
  if (capture_watch) outside.unwatch(*capture_watch);
  out << "\nstopping: closing " << adapter.com << std::endl;
  if (speed_report) speed_report->summary();
  end_relay();
  // The line control goes before the line bridge it refers to, and both go before the port is
  // closed.
  line_control.reset();
  line.reset();
  // The result is not checked: the machine is shut down and the registry reported saved even if
  // closing did not finish in time.
  m.run("close", [&com] { com.close(); }, kSetupLimit);
  m.shut_down();
  out << "the machine's registry is saved in " << folder.string() << std::endl;
  return 0;
}

}  // namespace

// Exit status 2 for a bad command line, 0 for help or a normal stop, 1 for any exception from the
// run.
int serial_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  auto parsed = parse_serial_options(args);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    err << "krlbay serial: " << *problem << '\n' << kSerialUsage << '\n';
    return 2;
  }
  const SerialOptions& options = std::get<SerialOptions>(parsed);
  if (options.help) {
    print_serial_help(out);
    return 0;
  }
  // A closed output pipe (`| head`) must not end the run before the port is closed and the
  // registry saved: writes to it fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run_bridge(options, out);
  } catch (const std::exception& e) {
    // Flushed first so that what was already written to out appears before the error on err.
    out.flush();
    err << "krlbay serial: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace app
