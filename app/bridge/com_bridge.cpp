#include "app/bridge/com_bridge.h"

#include <array>
#include <chrono>
#include <stdexcept>

#include "app/script/format.h"
#include "platform/kernel/debug_log.h"
#include "platform/vcomm/comm_file.h"
#include "platform/vcomm/win32_comm.h"

namespace app {
namespace {

// What the port received and the program has not read yet; beyond it the reader waits, the port's
// receive queue fills, and the port's flow control (when set) holds the far end.
constexpr std::size_t kProgramBacklogLimit = 65536;
constexpr std::size_t kChunk = 4096;
constexpr sim::VTime kCtsLook = sim::milliseconds(10);
// A pseudo-terminal tells nobody of a termios change, so the settings are looked at: before each
// write, and often while the program is busy, seldom once it has been quiet for a while (a quiet
// port should cost next to nothing).
constexpr std::chrono::milliseconds kSettingsLook{50};
constexpr std::chrono::milliseconds kQuietSettingsLook{1000};
constexpr int kLooksBeforeQuiet = 20;
// Reads return at once with what is there, or with the first byte to come, or after this long
// (stopping aborts a read at once).
constexpr ULONG kReadWaitMs = 5000;
// A write hands back what the port took within this long, so that stopping is never held up by
// flow control that holds the line for good.
constexpr ULONG kWriteWaitMs = 200;

BYTE parity_code(char parity) {
  switch (parity) {
    case 'O': return ODDPARITY;
    case 'E': return EVENPARITY;
    case 'M': return MARKPARITY;
    case 'S': return SPACEPARITY;
    default: return NOPARITY;
  }
}

}  // namespace

ComBridge::ComBridge(sim::Scheduler& scheduler, sim::OutsideWorld& outside, PtyLink& link, Say say)
    : scheduler_(scheduler), outside_(outside), link_(link), say_(std::move(say)) {}

ComBridge::~ComBridge() {
  if (settings_watch_) outside_.unwatch(*settings_watch_);
}

void ComBridge::open(vcomm::SerialStack& stack, const std::string& com) {
  com_ = com;
  ULONG error = 0;
  port_ = vcomm::CommFile::open(stack, com, error);
  if (!port_) throw std::runtime_error("cannot open " + com + " (error " + std::to_string(error) + ")");
  _COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, kReadWaitMs, 0, kWriteWaitMs};
  port_->set_timeouts(timeouts);
  seen_ = terminal_settings(link_.terminal().attributes());
  if (seen_) apply(*seen_);
  // Nobody has the terminal open yet: the port is set up, but DTR and RTS wait for a program.
  port_->escape(CLRDTR);
  port_->escape(CLRRTS);
}

void ComBridge::start() {
  settings_watch_ = outside_.watch_timer(settings_timer_.fd(), [this](short) {
    settings_timer_.acknowledge();
    if (look_at_settings()) {
      outside_.note_activity();
      look_often();
    } else if (++quiet_looks_ == kLooksBeforeQuiet) {
      settings_timer_.arm(kQuietSettingsLook, kQuietSettingsLook);
    }
  });
  writer_ = scheduler_.spawn("bridge writer", [this] { write_loop(); });
  reader_ = scheduler_.spawn("bridge reader", [this] { read_loop(); });
  link_.start(ByteLink::Events{
      [this] { program_arrived(); },
      [this](const std::string& why) { program_left(why); },
      [this](std::span<const std::uint8_t> bytes) { from_program(bytes); },
      [this](const std::string& what) { say_(what); },
  });
}

void ComBridge::watch_for_losses(kernel::DebugLog& log) {
  log.add_listener([drops = receive_drops_](std::string_view line) {
    if (line.find("RXFULL") != std::string_view::npos || line.find("received bytes dropped") != std::string_view::npos)
      ++*drops;
  });
}

void ComBridge::stop() {
  stopping_ = true;
  scheduler_.wake(writer_);
  scheduler_.wake(reader_);
  // A read waiting for its first byte ends now rather than when it runs out of time.
  stopper_ = scheduler_.spawn("bridge stop", [this] { port_->purge(PURGE_RXABORT); });
}

bool ComBridge::stopped() const {
  return scheduler_.finished(writer_) && scheduler_.finished(reader_) && scheduler_.finished(stopper_);
}

void ComBridge::close() {
  if (port_) port_->close();
  port_.reset();
  if (dropped_ > 0)
    say_(std::to_string(dropped_) + " bytes reached " + com_ + " while no program had the terminal open (dropped)");
}

// ---- host side ----------------------------------------------------------------------------------

void ComBridge::program_arrived() {
  say_("a program opened " + link_.where());
  look_at_settings();
  push(Step{Step::Kind::ProgramArrived, {}, {}});
  quiet_looks_ = 0;
  settings_timer_.arm(kSettingsLook, kSettingsLook);
}

void ComBridge::program_left(const std::string& why) {
  settings_timer_.disarm();
  // The next program finds the terminal raw, at the port's line settings, whatever this one left.
  termios clean{};
  make_serial_defaults(clean);
  if (seen_ && seen_->baud != 0) set_line_settings(clean, *seen_);
  link_.terminal().set_attributes(clean);
  say_("the program " + why + " " + link_.where() + " (DTR and RTS dropped); waiting for the next one");
  push(Step{Step::Kind::ProgramLeft, {}, {}});
}

void ComBridge::from_program(std::span<const std::uint8_t> bytes) {
  // Settings made before these bytes were written apply to them.
  look_at_settings();
  look_often();
  push(Step{Step::Kind::Bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), {}});
  // Nothing more is read until the port's transmit queue has taken these: what is not yet on its
  // way stays in the terminal's own buffer, and once that is full the program's writes wait.  (A
  // pseudo-terminal does not count those bytes for tcdrain or TIOCOUTQ.)
  if (!holding_program_) {
    holding_program_ = true;
    link_.hold_input(true);
  }
}

void ComBridge::look_often() {
  if (quiet_looks_ >= kLooksBeforeQuiet && link_.is_up()) settings_timer_.arm(kSettingsLook, kSettingsLook);
  quiet_looks_ = 0;
}

bool ComBridge::look_at_settings() {
  const std::optional<TerminalSettings> now = terminal_settings(link_.terminal().attributes());
  if (!now) {
    say_(link_.where() + " was set to a speed no serial line has; " + com_ + " keeps its own");
    put_back(seen_.value_or(TerminalSettings{}));
    return true;
  }
  if (now == seen_) return false;
  seen_ = now;
  push(Step{Step::Kind::Settings, {}, *now});
  return true;
}

void ComBridge::push(Step step) {
  bytes_waiting_ += step.bytes.size();
  steps_.push_back(std::move(step));
  scheduler_.wake(writer_);
}

// ---- the writer ---------------------------------------------------------------------------------

void ComBridge::write_loop() {
  while (!stopping_) {
    if (steps_.empty()) {
      scheduler_.block();
      continue;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    carry_out(step);
    bytes_waiting_ -= step.bytes.size();
    if (holding_program_ && bytes_waiting_ == 0) {
      holding_program_ = false;
      link_.hold_input(false);
    }
  }
}

void ComBridge::carry_out(const Step& step) {
  switch (step.kind) {
    case Step::Kind::Bytes: {
      std::span<const std::uint8_t> rest(step.bytes);
      while (!rest.empty() && !stopping_) {
        // Neither the driver nor the adapter holds the transmitter while CTS is low, so with
        // RTS/CTS the relay does, as an application does: the bytes wait in the terminal.
        if (announced_ && announced_->rts_cts && !cts_on()) {
          scheduler_.sleep_for(kCtsLook);
          continue;
        }
        ULONG written = 0;
        // A write that runs out of time hands back what it queued; only a failure is worth telling.
        if (!port_->write(rest, written)) {
          say_(com_ + ": a write failed (error " + std::to_string(port_->last_error()) + "); " +
               std::to_string(rest.size()) + " bytes not sent");
          return;
        }
        rest = rest.subspan(written);
      }
      return;
    }
    case Step::Kind::Settings:
      apply(step.settings);
      return;
    case Step::Kind::ProgramArrived:
      if (seen_) apply(*seen_);
      return;
    case Step::Kind::ProgramLeft:
      // Closing a serial device hangs up: DTR and RTS go low.
      port_->escape(CLRDTR);
      port_->escape(CLRRTS);
      return;
  }
}

bool ComBridge::cts_on() {
  ULONG status = 0;
  return port_->modem_status(status) && (status & MS_CTS_ON) != 0;
}

void ComBridge::apply(const TerminalSettings& settings) {
  if (settings.baud == 0) {
    port_->escape(CLRDTR);
    say_(com_ + ": hang-up (speed 0): DTR dropped");
    return;
  }
  _WIN32DCB dcb{};
  port_->get_state(dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = settings.baud;
  dcb.ByteSize = settings.data_bits;
  dcb.Parity = parity_code(settings.parity);
  dcb.StopBits = settings.stop_bits == 1 ? ONESTOPBIT : settings.data_bits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  dcb.ffBinary = 1;
  dcb.ffParity = settings.parity != 'N' ? 1 : 0;
  dcb.ffOutxCtsFlow = settings.rts_cts ? 1 : 0;
  dcb.ffOutxDsrFlow = 0;
  dcb.ffDtrControl = DTR_CONTROL_ENABLE;
  dcb.ffRtsControl = settings.rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.ffOutX = settings.xon_xoff_out ? 1 : 0;
  dcb.ffInX = settings.xon_xoff_in ? 1 : 0;
  dcb.XonChar = settings.xon;
  dcb.XoffChar = settings.xoff;
  if (port_->set_state(dcb)) {
    if (settings != announced_) say_(com_ + ": " + describe(settings));
    announced_ = settings;
  } else {
    say_(com_ + ": cannot set " + describe(settings) + " (error " + std::to_string(port_->last_error()) +
         "); it keeps its settings");
    // The program's tcgetattr shows what the line really runs, unless it has asked again since.
    if (terminal_settings(link_.terminal().attributes()) == settings) put_back(announced_.value_or(TerminalSettings{}));
  }
}

void ComBridge::put_back(const TerminalSettings& port_settings) {
  termios attributes = link_.terminal().attributes();
  set_line_settings(attributes, port_settings);
  link_.terminal().set_attributes(attributes);
  seen_ = port_settings;
}

// ---- the reader ---------------------------------------------------------------------------------

void ComBridge::read_loop() {
  std::array<std::uint8_t, kChunk> buffer;
  while (!stopping_) {
    ULONG count = 0;
    port_->read(buffer, count);
    if (count > 0) {
      if (link_.is_up()) {
        link_.send(std::span(buffer.data(), count));
      } else {
        dropped_ += count;
      }
    }
    report_errors();
    while (link_.is_up() && link_.backlog() > kProgramBacklogLimit && !stopping_)
      scheduler_.sleep_for(sim::milliseconds(10));
  }
}

void ComBridge::report_errors() {
  ULONG errors = 0;
  // A write cut short by a full queue is back-pressure, not a fault; a receive queue that is
  // almost full is where flow control engages, and loses something only when the driver says so.
  if (!port_->clear_error(errors, nullptr)) return;
  errors &= ~CE_TXFULL;
  const std::uint64_t drops = *receive_drops_ - receive_drops_told_;
  if (drops == 0) errors &= ~CE_RXOVER;
  if (errors == 0 && drops == 0) return;
  receive_drops_told_ = *receive_drops_;
  std::string what;
  if (drops != 0) what += " receive queue full: received bytes dropped (" + std::to_string(drops) + " times)";
  if ((errors & CE_OVERRUN) != 0) what += " overrun (bytes lost)";
  if ((errors & ~(CE_RXOVER | CE_OVERRUN)) != 0) what += " errors " + hex(errors);
  say_(com_ + ":" + what);
}

}  // namespace app
