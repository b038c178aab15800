// What the byte links share: the bytes of whoever is there move through one descriptor stream.
#pragma once

#include <functional>
#include <string>

#include "app/bridge/byte_link.h"
#include "app/bridge/fd_stream.h"

namespace app {

class FdLink : public ByteLink {
 public:
  bool is_up() const override { return stream_.attached(); }
  void send(std::span<const std::uint8_t> bytes) override { stream_.send(bytes); }
  std::size_t backlog() const override { return stream_.backlog(); }
  void hold_input(bool held) override { stream_.hold_input(held); }

 protected:
  // `ended`: what the kind of link does when the descriptor it attached ends.
  FdLink(sim::OutsideWorld& outside, std::function<void(const std::string& why)> ended)
      : outside_(outside),
        stream_(outside, FdStream::Events{[this](std::span<const std::uint8_t> bytes) { events_.received(bytes); },
                                          std::move(ended)}) {}

  sim::OutsideWorld& outside_;
  FdStream stream_;
  Events events_;
};

}  // namespace app
