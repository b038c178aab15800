// A pseudo-terminal as a byte link: up while some program holds its slave open.
#pragma once

#include <optional>

#include "app/bridge/fd_link.h"
#include "app/bridge/open_watch.h"
#include "app/bridge/pseudo_terminal.h"

namespace app {

class PtyLink : public FdLink {
 public:
  explicit PtyLink(sim::OutsideWorld& outside);  // throws std::system_error
  ~PtyLink() override;

  void start(Events events) override;
  std::string where() const override { return terminal_.slave_path(); }
  bool is_up() const override { return up_; }
  // Nobody reads what is sent while no program is there: a port starts empty for the next one.
  void send(std::span<const std::uint8_t> bytes) override;
  // What the program asked with termios: IXON, CRTSCTS.
  Flow flow() const override;

  const PseudoTerminal& terminal() const { return terminal_; }
  PseudoTerminal& terminal() { return terminal_; }

 private:
  void opens_changed();
  void failed(const std::string& why);

  PseudoTerminal terminal_;
  OpenWatch opens_;
  std::optional<sim::OutsideWorld::WatchId> opens_watch_;
  bool up_ = false;
};

}  // namespace app
