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

  const PseudoTerminal& terminal() const { return terminal_; }

 private:
  void opens_changed();
  void hung_up(const std::string& why);

  PseudoTerminal terminal_;
  OpenWatch opens_;
  std::optional<sim::OutsideWorld::WatchId> opens_watch_;
};

}  // namespace app
