#include "app/bridge/pty_link.h"

#include <poll.h>

namespace app {

PtyLink::PtyLink(sim::OutsideWorld& outside)
    : FdLink(outside, [this](const std::string& why) { hung_up(why); }), opens_(terminal_.slave_path()) {}

PtyLink::~PtyLink() {
  stream_.detach();
  if (opens_watch_) outside_.unwatch(*opens_watch_);
}

void PtyLink::start(Events events) {
  events_ = std::move(events);
  opens_watch_ = outside_.watch(opens_.fd(), POLLIN, [this](short) { opens_changed(); });
}

void PtyLink::opens_changed() {
  const int holders = opens_.update();
  if (holders > 0 && !stream_.attached()) {
    stream_.attach(terminal_.master());
    events_.up();
  } else if (holders == 0 && stream_.attached()) {
    stream_.drain_input();  // what the program wrote before it closed still counts
    if (!stream_.attached()) return;  // it hung up while draining, and said so
    stream_.detach();
    events_.down("closed");
  }
}

// The master hangs up when the last program closes the slave; until one opens it again, the
// master would report the hang-up at every poll, so it is not watched meanwhile.
void PtyLink::hung_up(const std::string& why) {
  opens_.update();
  opens_.reset();
  // A master hangs up when its last program closed the slave; anything else is worth naming.
  events_.down(why == "hung up" ? "closed" : why);
}

}  // namespace app
