// A pseudo-terminal as a byte link: up while some program holds its slave open.
#pragma once

#include <optional>

#include "app/bridge/byte_link.h"
#include "app/bridge/fd_stream.h"
#include "app/bridge/open_watch.h"
#include "app/bridge/pseudo_terminal.h"

namespace app {

class PtyLink : public ByteLink {
 public:
  explicit PtyLink(sim::OutsideWorld& outside);  // throws std::system_error
  ~PtyLink() override;

  void start(Events events) override;
  std::string where() const override { return terminal_.slave_path(); }
  bool is_up() const override { return stream_.attached(); }
  void send(std::span<const std::uint8_t> bytes) override { stream_.send(bytes); }
  std::size_t backlog() const override { return stream_.backlog(); }
  void hold_input(bool held) override { stream_.hold_input(held); }

  const PseudoTerminal& terminal() const { return terminal_; }

 private:
  void opens_changed();
  void hung_up(const std::string& why);

  sim::OutsideWorld& outside_;
  PseudoTerminal terminal_;
  OpenWatch opens_;
  FdStream stream_;
  Events events_;
  std::optional<sim::OutsideWorld::WatchId> opens_watch_;
};

}  // namespace app
