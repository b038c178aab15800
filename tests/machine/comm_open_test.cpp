// Opening and closing COM5 through the application comm API, and the errors of a handle whose
// port is closed or gone.
#include <functional>

#include "platform/vcomm/port_host.h"
#include "tests/machine/comm_fixture.h"

namespace comm_test {
namespace {

using vcomm::CommFile;

TEST_F(CommTest, TheDeviceNameOpensInAnyOfItsForms) {
  for (const char* name : {"COM5", "\\\\.\\COM5", "com5"}) {
    app([&] {
      SCOPED_TRACE(name);
      ULONG error = 1;
      std::unique_ptr<CommFile> file = CommFile::open(m().serial_stack(), name, error);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(error, ERROR_SUCCESS);
      EXPECT_EQ(file->name(), "COM5");
      EXPECT_TRUE(m().serial_stack().is_open("COM5"));
      _COMMPROP properties{};
      ASSERT_TRUE(file->properties(properties));
      EXPECT_EQ(properties.dwCurrentRxQueue, CommFile::kDefaultQueueSize);
      EXPECT_EQ(properties.dwCurrentTxQueue, CommFile::kDefaultQueueSize);
      EXPECT_TRUE(file->close());
      EXPECT_FALSE(m().serial_stack().is_open("COM5"));
    });
  }
}

TEST_F(CommTest, AnOpenIsRefusedForNoSuchPortAndForAPortOpenAlready) {
  app([&] {
    ULONG error = 0;
    EXPECT_EQ(CommFile::open(m().serial_stack(), "COM9", error), nullptr);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

    std::unique_ptr<CommFile> first = CommFile::open(m().serial_stack(), "COM5", error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CommFile::open(m().serial_stack(), "COM5", error), nullptr);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(first->close());
    EXPECT_NE(CommFile::open(m().serial_stack(), "COM5", error), nullptr);
  });
}

// Each comm call on a handle that cannot be used, with what it must fail with.
void expect_every_call_fails(CommFile& file, ULONG error) {
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"setup", [&] { return file.setup(4096, 4096); }},
      {"get_state", [&] { _WIN32DCB dcb{}; return file.get_state(dcb); }},
      {"set_state", [&] { return file.set_state(line(9600)); }},
      {"get_timeouts", [&] { _COMMTIMEOUTS t{}; return file.get_timeouts(t); }},
      {"set_timeouts", [&] { return file.set_timeouts(_COMMTIMEOUTS{}); }},
      {"read", [&] { std::uint8_t b[4]; ULONG n = 0; return file.read(b, n); }},
      {"write", [&] { const std::uint8_t b[4] = {1, 2, 3, 4}; ULONG n = 0; return file.write(b, n); }},
      {"set_mask", [&] { return file.set_mask(EV_RXCHAR); }},
      {"get_mask", [&] { ULONG mask = 0; return file.get_mask(mask); }},
      {"wait_event", [&] { ULONG events = 0; return file.wait_event(events); }},
      {"escape", [&] { return file.escape(SETDTR); }},
      {"modem_status", [&] { ULONG status = 0; return file.modem_status(status); }},
      {"purge", [&] { return file.purge(PURGE_RXCLEAR); }},
      {"clear_error", [&] { ULONG errors = 0; return file.clear_error(errors, nullptr); }},
      {"properties", [&] { _COMMPROP p{}; return file.properties(p); }},
      {"transmit_char", [&] { return file.transmit_char('x'); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call());
    EXPECT_EQ(file.last_error(), error);
  }
}

TEST_F(CommTest, AfterCloseEveryCallFailsWithAnInvalidHandle) {
  app([&] {
    std::unique_ptr<CommFile> file = open_com5();
    ASSERT_TRUE(file->close());
    expect_every_call_fails(*file, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(file->close());
    EXPECT_EQ(file->last_error(), ERROR_INVALID_HANDLE);
  });
}

// The adapter goes while a read waits for data: the read ends, and so does every later call,
// without a crash; the handle still closes, and the name opens nothing until an adapter is back.
TEST_F(CommTest, AnUnpluggedAdapterEndsAReadInProgressAndFailsEveryCall) {
  open_file();
  sim::VTime unplugged = 0;
  sim::VTime read_ended = 0;
  bool read_result = true;
  ULONG read_error = 0;
  scheduler().spawn("reader", [&] {
    std::uint8_t buffer[16];
    ULONG count = 0;
    read_result = file_->read(buffer, count);
    read_error = file_->last_error();
    read_ended = now();
  });
  app([&] {
    scheduler().sleep_for(sim::milliseconds(200));
    m().unplug(kAdapter);
    unplugged = now();
    scheduler().sleep_for(sim::milliseconds(300));
  });
  EXPECT_FALSE(read_result);
  EXPECT_EQ(read_error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_GE(read_ended, unplugged);
  EXPECT_LE(read_ended, unplugged + sim::milliseconds(100));

  app([&] {
    expect_every_call_fails(*file_, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(file_->close());
    ULONG error = 0;
    EXPECT_EQ(CommFile::open(m().serial_stack(), "COM5", error), nullptr);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  });
}

// The port host deletes the port object under an open handle: the handle's calls fail, and
// nothing reaches the object that is gone.
TEST_F(CommTest, APortDeletedUnderTheHandleFailsItsCalls) {
  open_file();
  app([&] {
    m().port_host().delete_all();
    expect_every_call_fails(*file_, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(file_->close());
  });
}

TEST_F(CommTest, ClosingEndsAReadInProgress) {
  open_file();
  bool read_result = true;
  ULONG read_error = 0;
  sim::VTime read_ended = 0;
  scheduler().spawn("reader", [&] {
    std::uint8_t buffer[16];
    ULONG count = 0;
    read_result = file_->read(buffer, count);
    read_error = file_->last_error();
    read_ended = now();
  });
  sim::VTime closed = 0;
  app([&] {
    scheduler().sleep_for(sim::milliseconds(150));
    closed = now();
    EXPECT_TRUE(file_->close());
    scheduler().sleep_for(sim::milliseconds(10));
  });
  EXPECT_FALSE(read_result);
  EXPECT_EQ(read_error, ERROR_INVALID_HANDLE);
  EXPECT_GE(read_ended, closed);
  EXPECT_LT(read_ended, closed + sim::milliseconds(10));
  EXPECT_FALSE(m().serial_stack().is_open("COM5"));
}

// An application that ends with its handle open while a thread of its reads: the handle ends the
// read and closes the port as it goes.
TEST_F(CommTest, AHandleDestroyedOnTheHostClosesThePort) {
  open_file();
  ASSERT_TRUE(m().serial_stack().is_open("COM5"));
  CommFile* file = file_.get();
  bool read_result = true;
  ULONG read_error = 0;
  scheduler().spawn("reader", [&] {
    std::uint8_t buffer[16];
    ULONG count = 0;
    read_result = file->read(buffer, count);
    read_error = file->last_error();
  });
  m().advance(sim::milliseconds(50));
  file_.reset();
  EXPECT_FALSE(read_result);
  EXPECT_EQ(read_error, ERROR_INVALID_HANDLE);
  EXPECT_FALSE(m().serial_stack().is_open("COM5"));
  app([&] {
    ULONG error = 0;
    EXPECT_NE(CommFile::open(m().serial_stack(), "COM5", error), nullptr);
  });
}

}  // namespace
}  // namespace comm_test
