// The COM port offered to Linux programs through a pseudo-terminal.  Two threads of the machine
// play the Windows application that relays: one writes what the program sends (and the settings
// it makes with termios, in their place among the bytes) to the port; one reads what arrives at
// the port and hands it to the program.  A program opening the terminal raises DTR and RTS; the
// last one closing it drops them, as closing a serial device does.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/line_bridge.h"
#include "app/bridge/pty_link.h"
#include "app/bridge/terminal_settings.h"
#include "app/bridge/wall_timer.h"
#include "platform/sim/outside_world.h"
#include "platform/sim/scheduler.h"

namespace kernel {
class DebugLog;
}
namespace vcomm {
class CommFile;
class SerialStack;
}

namespace app {

class ComBridge {
 public:
  ComBridge(sim::Scheduler& scheduler, sim::OutsideWorld& outside, PtyLink& link, Say say);
  ~ComBridge();
  ComBridge(const ComBridge&) = delete;
  ComBridge& operator=(const ComBridge&) = delete;

  // On a simulated thread: opens the port as an application does, with nobody on the terminal
  // yet (DTR and RTS low).  Throws std::runtime_error when the port cannot be opened.
  void open(vcomm::SerialStack& stack, const std::string& com);
  // Host side: starts the relay threads and watches the terminal.
  void start();
  // Host side: the driver's debug log, where it says when it drops received bytes for a full
  // receive queue.  Its queue-almost-full error (CE_RXOVER) alone loses nothing: flow control
  // engages there.
  void watch_for_losses(kernel::DebugLog& log);
  // Host side: asks the relay threads to end.
  void stop();
  bool stopped() const;
  // On a simulated thread, after the threads ended: closes the port.
  void close();

 private:
  struct Step {
    enum class Kind { Bytes, Settings, ProgramArrived, ProgramLeft } kind;
    std::vector<std::uint8_t> bytes;
    TerminalSettings settings;
  };

  // Host side.
  void program_arrived();
  void program_left(const std::string& why);
  void from_program(std::span<const std::uint8_t> bytes);
  // Whether the settings changed (or were put back).
  bool look_at_settings();
  void look_often();
  void push(Step step);

  // Relay threads.
  void write_loop();
  void read_loop();
  void carry_out(const Step& step);
  void apply(const TerminalSettings& settings);
  bool cts_on();
  // Shows the program the port's own settings where it asked for what the port does not take.
  void put_back(const TerminalSettings& port_settings);
  void report_errors();

  sim::Scheduler& scheduler_;
  sim::OutsideWorld& outside_;
  PtyLink& link_;
  Say say_;
  std::string com_;
  std::unique_ptr<vcomm::CommFile> port_;
  WallTimer settings_timer_;
  std::optional<sim::OutsideWorld::WatchId> settings_watch_;
  std::optional<TerminalSettings> seen_;       // the terminal's settings last looked at
  int quiet_looks_ = 0;                        // looks in a row that found no change
  std::optional<TerminalSettings> announced_;  // the port's settings the user was last told of
  std::deque<Step> steps_;                     // for the writer, in order
  std::size_t bytes_waiting_ = 0;              // in steps_
  bool holding_program_ = false;
  bool stopping_ = false;
  sim::ThreadId writer_ = sim::kNoThread;
  sim::ThreadId reader_ = sim::kNoThread;
  sim::ThreadId stopper_ = sim::kNoThread;
  std::uint64_t dropped_ = 0;  // arrived while no program had the terminal open
  std::shared_ptr<std::uint64_t> receive_drops_ = std::make_shared<std::uint64_t>(0);  // told by the driver
  std::uint64_t receive_drops_told_ = 0;
};

}  // namespace app
