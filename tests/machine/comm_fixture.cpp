/*
 * Builds the simulated machine each test runs on and the helpers the comm tests share. The
 * constructor starts from an empty per-test folder, creates the machine, and then, on an
 * application thread, plugs adapter `kAdapter` as port 5 and creates COM5. Tests then open the
 * port with `open_file` or `open_com5`, and make their calls inside `app` bodies. The destructor
 * closes any open handle before it destroys the machine.
 */
#include "tests/machine/comm_fixture.h"

#include <unistd.h>

#include "platform/vcomm/port_host.h"

namespace comm_test {

// The process id and the test name keep two test processes, and two tests, out of each other's
// folders.
CommTest::CommTest()
    : folder_(std::filesystem::temp_directory_path() /
              ("krl-comm-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
  std::filesystem::remove_all(folder_);
  machine::MachineOptions options;
  options.folder = folder_;
  machine_ = std::make_unique<machine::Machine>(options);
  app([this] {
    machine::SerialAdapterOptions adapter;
    adapter.name = kAdapter;
    adapter.port_number = "5";
    m().plug_serial(adapter);
    ASSERT_TRUE(m().port_host().create_port("COM5"));
  });
}

CommTest::~CommTest() {
  // Closed from the host, as an application that exits with its handle open.
  file_.reset();
  // The handle goes first because destroying it closes the port in the machine's serial stack,
  // which must still exist.
  machine_.reset();
  std::filesystem::remove_all(folder_);
}

// ASSERT_TRUE here returns from `app` only, so the calling test goes on after a failed run.
void CommTest::app(const std::function<void()>& body, sim::VTime limit) { ASSERT_TRUE(m().run("app", body, limit)); }

std::unique_ptr<vcomm::CommFile> CommTest::open_com5(ULONG baud) {
  ULONG error = 0;
  std::unique_ptr<vcomm::CommFile> file = vcomm::CommFile::open(m().serial_stack(), "COM5", error);
  // EXPECT, not ASSERT, so a failed open still returns nullptr for the caller to check.
  EXPECT_NE(file, nullptr) << "error " << error;
  if (file != nullptr) {
    EXPECT_TRUE(file->set_state(line(baud))) << file->last_error();
  }
  return file;
}

void CommTest::open_file(ULONG baud) {
  app([&] { file_ = open_com5(baud); });
  ASSERT_NE(file_, nullptr);
}

void CommTest::peer_sends_at(sim::VTime when, std::vector<std::uint8_t> bytes) {
  scheduler().at(when, [this, bytes = std::move(bytes)] { peer().send(bytes); });
}

_WIN32DCB line(ULONG baud, UCHAR byte_size, UCHAR parity, UCHAR stop_bits) {
  _WIN32DCB dcb{};
  dcb.DCBlength = sizeof(_WIN32DCB);
  dcb.BaudRate = baud;
  dcb.ffBinary = 1;
  dcb.ffDtrControl = DTR_CONTROL_ENABLE;
  dcb.ffRtsControl = RTS_CONTROL_ENABLE;
  dcb.ByteSize = byte_size;
  dcb.Parity = parity;
  dcb.StopBits = stop_bits;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

_COMMTIMEOUTS read_timeouts(ULONG interval, ULONG multiplier, ULONG constant) {
  _COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = interval;
  timeouts.ReadTotalTimeoutMultiplier = multiplier;
  timeouts.ReadTotalTimeoutConstant = constant;
  return timeouts;
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Byte values wrap modulo 256. With seed 0, index 39 gives 273 mod 256 = 0x11, so it is sent
    // as 0x20.
    std::uint8_t byte = static_cast<std::uint8_t>(seed + i * 7);
    if (byte == 0x11 || byte == 0x13) byte = 0x20;
    bytes[i] = byte;
  }
  return bytes;
}

}  // namespace comm_test
