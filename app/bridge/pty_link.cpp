#include "app/bridge/pty_link.h"

#include <poll.h>

namespace app {

PtyLink::PtyLink(sim::OutsideWorld& outside)
    : FdLink(outside, [this](const std::string& why) { failed(why); }), opens_(terminal_.slave_path()) {}

PtyLink::~PtyLink() {
  stream_.detach();
  if (opens_watch_) outside_.unwatch(*opens_watch_);
}

void PtyLink::start(Events events) {
  events_ = std::move(events);
  // Watched before the master, so that in one wait a program's arrival is seen before its bytes.
  opens_watch_ = outside_.watch(opens_.fd(), POLLIN, [this](short) { opens_changed(); });
  // Read whether or not a program is seen there: every byte a program wrote leaves, even one
  // that opened, wrote and closed between two looks at the opens.
  stream_.attach(terminal_.master());
}

void PtyLink::send(std::span<const std::uint8_t> bytes) {
  if (up_) stream_.send(bytes);
}

ByteLink::Flow PtyLink::flow() const {
  const termios attributes = terminal_.attributes();
  return Flow{(attributes.c_iflag & IXON) != 0, (attributes.c_cflag & CRTSCTS) != 0};
}

void PtyLink::opens_changed() {
  const int holders = opens_.update();
  if (!up_ && (holders > 0 || opens_.saw_open())) {
    up_ = true;
    events_.up();
  }
  if (up_ && holders == 0) {
    stream_.drain_input();  // what the program wrote before it closed goes before its leaving
    stream_.discard_outgoing();
    terminal_.make_clean();
    up_ = false;
    events_.down("closed");
  }
}

// Our own hold on the slave keeps the master from hanging up; anything else that ends it is a
// failure worth naming.
void PtyLink::failed(const std::string& why) {
  if (opens_watch_) outside_.unwatch(*opens_watch_);
  opens_watch_.reset();
  events_.note(where() + " failed (" + why + "); it is no longer watched");
  if (up_) events_.down(why);
  up_ = false;
}

}  // namespace app
