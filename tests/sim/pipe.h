// A non-blocking pipe for tests of the outside world: put() makes the read end readable.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/sim/file_descriptor.h"

namespace sim {

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;

  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_end = FileDescriptor(fds[0]);
    write_end = FileDescriptor(fds[1]);
  }
  void put(char c) const { EXPECT_EQ(::write(write_end.get(), &c, 1), 1); }
  // The next byte, or '\0' when none waits.
  char take() const {
    char c = 0;
    return ::read(read_end.get(), &c, 1) == 1 ? c : '\0';
  }
};

}  // namespace sim
