// A kernel on a virtual clock and one program on it, for the Win32 layer's own tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/kernel/kernel.h"
#include "platform/win32/program.h"

class ProgramTest : public ::testing::Test {
 protected:
  sim::Scheduler s{7};
  kernel::Kernel k{s};
  win32::Program program{"test", win32::SystemServices{&k, nullptr}};

  // Runs `body` on a thread of the program until it finishes.
  void run(const std::function<void()>& body, sim::VTime limit = sim::seconds(60)) {
    const sim::ThreadId thread = program.start_thread("main", body);
    ASSERT_TRUE(s.run_while_not([&] { return s.finished(thread); }, s.now() + limit)) << "program thread still blocked";
  }
};
