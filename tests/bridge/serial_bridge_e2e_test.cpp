// krlbay serial with real Linux programs on its two pseudo-terminals: socat, sed, head and stty for
// a terminal-style exchange and a change of settings, tshark reading the USB capture of that
// change, and lrzsz moving files by ZMODEM, XMODEM and YMODEM, checked byte for byte.  Each test runs krlbay on a fresh
// machine in a folder of its own and ends it with Ctrl-C, which must end it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge/capture_records.h"
#include "tests/bridge/child_process.h"
#include "tests/bridge/serial_bridge_run.h"
#include "app/cli/machine_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using bridge_harness::ChildProcess;
using bridge_harness::quoted;
using bridge_harness::SerialBridgeOptions;
using bridge_harness::SerialBridgeRun;
using app::TemporaryFolder;

// Generous, so that a loaded two-core machine (or a sanitizer build) does not make a test flaky;
// a run that works takes a small part of these.
constexpr auto kStartLimit = 30s;
constexpr auto kStopLimit = 30s;
constexpr auto kExchangeLimit = 30s;
constexpr auto kTransferLimit = 120s;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string random_token() {
  std::random_device source;
  std::ostringstream token;
  token << std::hex << source() << source();
  return token.str();
}

class SerialBridgeE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program :
         {"socat", "sed", "head", "stty", "cmp", "tshark", "sz", "rz", "sx", "rx", "sb", "rb", "cu", "perl", "setpriv"})
      ASSERT_EQ(std::system(("command -v " + std::string(program) + " >/dev/null").c_str()), 0)
          << program << " is needed (scripts/test.sh installs it)";
  }

  void start_bridge(const SerialBridgeOptions& options) {
    bridge_.emplace(KRLBAY_PATH, folder_.path(), options);
    ASSERT_TRUE(bridge_->wait_until_running(kStartLimit)) << bridge_->report();
  }

  void start_capturing_bridge(const fs::path& capture) {
    SerialBridgeOptions options;
    options.pcap = capture;
    start_bridge(options);
  }

  // Ctrl-C must close the port, save the registry and end it with exit code 0.
  void stop_bridge() {
    const std::optional<int> code = bridge_->interrupt(kStopLimit);
    ASSERT_TRUE(code.has_value()) << "krlbay serial did not stop on Ctrl-C\n" << bridge_->report();
    EXPECT_EQ(*code, 0) << bridge_->report();
    EXPECT_NE(bridge_->output().find("the machine's registry is saved"), std::string::npos) << bridge_->report();
  }

  // `command` run by sh in the test's folder; its output and errors go to NAME.out and NAME.err
  // there.
  std::unique_ptr<ChildProcess> start(const std::string& name, const std::string& command) {
    return std::make_unique<ChildProcess>(ChildProcess::shell("cd " + quoted(folder_.path()) + " && " + command),
                                          folder_.path() / (name + ".out"), folder_.path() / (name + ".err"));
  }

  ::testing::AssertionResult ends_well(ChildProcess& program, const std::string& name,
                                       std::chrono::milliseconds limit) {
    const std::optional<int> code = program.wait_for(limit);
    if (code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name << (code ? " ended with exit code " + std::to_string(*code) : " did not end in time")
           << "; its output:\n" << contents(folder_.path() / (name + ".out")) << "\nits errors:\n"
           << contents(folder_.path() / (name + ".err")) << "\n" << bridge_->report();
  }

  // The device at the far end of the line: a line-by-line filter that answers "ping" with "pong".
  // Once krlbay has seen it open the line's terminal, what the port sends reaches it.
  std::unique_ptr<ChildProcess> start_pong_device() {
    auto device = start("device", "exec socat " + quoted("OPEN:" + bridge_->line().string() + ",rawer") +
                                      " 'EXEC:sed -u s/ping/pong/'");
    EXPECT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
    return device;
  }

  // A shell that opens the COM port's terminal on descriptor 3, as a terminal program does, and
  // then runs `script`.
  std::unique_ptr<ChildProcess> start_on_com(const std::string& name, const std::string& script) {
    return start(name, "exec 3<>" + quoted(bridge_->com().string()) + "; " + script);
  }

  TemporaryFolder folder_;
  std::optional<SerialBridgeRun> bridge_;
};

// What a terminal program types reaches the device at the far end, and the device's answer comes
// back: the answers differ from what was sent, so each direction is proved on its own.  The
// long line takes several USB packets.
TEST_F(SerialBridgeE2ETest, ATerminalProgramAndTheDeviceAtTheFarEndTalkBothWays) {
  ASSERT_NO_FATAL_FAILURE(start_bridge({}));
  const auto device = start_pong_device();
  const std::string token = random_token();
  const std::string long_text(150, 'x');
  const auto terminal = start_on_com(
      "terminal", "stty raw -echo 115200 <&3; printf 'ping %s\\nping %s\\n' " + token + " " + long_text +
                      " >&3; head -n 2 <&3");

  ASSERT_TRUE(ends_well(*terminal, "terminal", kExchangeLimit));
  EXPECT_EQ(contents(folder_.path() / "terminal.out"), "pong " + token + "\npong " + long_text + "\n");
  EXPECT_NE(bridge_->output().find(": 115200 baud 8N1, no flow control"), std::string::npos) << bridge_->report();
  stop_bridge();
}

// A second krlbay on the same machine folder is turned away and told who holds it.
TEST_F(SerialBridgeE2ETest, ASecondInstanceOnTheSameMachineIsRefusedNamingTheHolder) {
  ASSERT_NO_FATAL_FAILURE(start_bridge({}));
  const auto second = start("second", std::string("exec ") + quoted(KRLBAY_PATH) + " serial --machine machine --line loopback");
  EXPECT_FALSE(ends_well(*second, "second", kExchangeLimit));
  const std::string said = contents(folder_.path() / "second.err");
  EXPECT_NE(said.find("is in use by krlbay serial (process " + std::to_string(bridge_->pid()) + ")"), std::string::npos)
      << said;
  stop_bridge();
}

// Short writes by programs that open, write and close at once (echo) all reach the far end, even
// when the open and the close are seen together; a program that opens the port later gets only
// what arrived after its open, as a real port starts empty.
TEST_F(SerialBridgeE2ETest, ShortWritesAllLeaveAndALaterProgramGetsNothingStale) {
  ASSERT_NO_FATAL_FAILURE(start_bridge({}));
  const auto device = start("device", "exec cat " + quoted(bridge_->line().string()));
  ASSERT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
  const auto echoes = start("echoes", "for i in 1 2 3 4 5; do echo e$i > " + quoted(bridge_->com().string()) +
                                          "; sleep 0.1; done");
  ASSERT_TRUE(ends_well(*echoes, "echoes", kExchangeLimit));
  const std::string all = "e1\ne2\ne3\ne4\ne5\n";
  for (int i = 0; i < 500 && contents(folder_.path() / "device.out") != all; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(contents(folder_.path() / "device.out"), all) << bridge_->report();

  // "stale" reaches the port while no program has it open; the reader opens after it.
  const auto stale = start("stale", "printf stale > " + quoted(bridge_->line().string()) + "; sleep 0.5");
  ASSERT_TRUE(ends_well(*stale, "stale", kExchangeLimit));
  const auto reader = start("reader", "exec 3<" + quoted(bridge_->com().string()) + "; sleep 0.3; printf fresh > " +
                                          quoted(bridge_->line().string()) + "; exec head -c 5 <&3");
  ASSERT_TRUE(ends_well(*reader, "reader", kExchangeLimit));
  EXPECT_EQ(contents(folder_.path() / "reader.out"), "fresh");
  stop_bridge();
}

// A script drives the modem lines the far end shows the adapter through the control pipe, and
// krlbay tells the lines (DCD among them) as they change.
TEST_F(SerialBridgeE2ETest, AScriptDrivesTheFarEndsModemLines) {
  SerialBridgeOptions options;
  options.line_control = true;
  ASSERT_NO_FATAL_FAILURE(start_bridge(options));
  const auto device = start("device", "exec cat " + quoted(bridge_->line().string()));
  ASSERT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
  const auto script = start("script", "echo 'dcd off' > control; echo 'ri on' > control; echo 'dtr up' > control");
  ASSERT_TRUE(ends_well(*script, "script", kExchangeLimit));
  EXPECT_TRUE(bridge_->wait_for_output("the far end's modem lines: DCD off DSR on CTS on RI on", kExchangeLimit))
      << bridge_->report();
  EXPECT_TRUE(bridge_->wait_for_output("'dtr up' is not a command", kExchangeLimit)) << bridge_->report();
  stop_bridge();
}

// With RTS/CTS and nobody at the far end (CTS low), what the program writes waits rather than
// being lost, and goes once a far end is there.
TEST_F(SerialBridgeE2ETest, WithRtsCtsBytesWaitForAFarEnd) {
  ASSERT_NO_FATAL_FAILURE(start_bridge({}));
  const auto terminal = start_on_com("terminal", "stty raw -echo crtscts <&3; printf 'held for the far end\\n' >&3; "
                                                 "sleep 5");
  ASSERT_TRUE(bridge_->wait_for_output("RTS/CTS flow control", kExchangeLimit)) << bridge_->report();
  std::this_thread::sleep_for(300ms);
  const auto device = start("device", "exec head -n 1 " + quoted(bridge_->line().string()));
  ASSERT_TRUE(ends_well(*device, "device", kExchangeLimit));
  EXPECT_EQ(contents(folder_.path() / "device.out"), "held for the far end\n");
  stop_bridge();
}

// A speed the port does not take is put back on the terminal, so that the program's own tcgetattr
// (stty here) shows what the line runs.
TEST_F(SerialBridgeE2ETest, ASpeedThePortRefusesIsPutBackOnTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(start_bridge({}));
  const auto terminal = start_on_com(
      "terminal", "stty 230400 <&3; for i in $(seq 100); do s=$(stty speed <&3); [ \"$s\" != 230400 ] && break; "
                  "sleep 0.05; done; echo $s");
  ASSERT_TRUE(ends_well(*terminal, "terminal", kExchangeLimit));
  EXPECT_EQ(contents(folder_.path() / "terminal.out"), "9600\n") << bridge_->report();
  EXPECT_NE(bridge_->output().find("cannot set 230400 baud"), std::string::npos) << bridge_->report();
  stop_bridge();
}

// What a program leaves behind does not reach the next one: an XOFF that stopped its output under
// IXON, exclusive mode (TIOCEXCL, as screen sets it), raw mode turned off.  The next is cu, run
// as a user of group dialout only, as on a real system: it opens the terminal and what it sends
// arrives.
TEST_F(SerialBridgeE2ETest, TheNextProgramFindsACleanTerminalItsUserMayOpen) {
  ASSERT_NO_FATAL_FAILURE(start_bridge({}));
  const auto device = start("device", "exec cat " + quoted(bridge_->line().string()));
  ASSERT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
  // 0x540C is TIOCEXCL; the XOFF comes from the far end while the program holds the port.
  const auto first = start_on_com("first", "stty ixon -raw <&3; perl -e 'ioctl(STDIN, 0x540C, 0) or die $!' <&3; "
                                           "printf '\\023' > " + quoted(bridge_->line().string()) + "; sleep 0.5");
  ASSERT_TRUE(ends_well(*first, "first", kExchangeLimit));
  const auto cu = start("cu", "(sleep 1; echo 'hello from cu'; sleep 1; echo '~.') | setpriv --reuid=nobody "
                              "--regid=nogroup --groups=dialout -- cu -l " +
                              quoted(fs::read_symlink(bridge_->com()).string()) + " -s 9600");
  cu->wait_for(kExchangeLimit);
  for (int i = 0; i < 250 && contents(folder_.path() / "device.out").find("hello from cu") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(contents(folder_.path() / "device.out").find("hello from cu"), std::string::npos)
      << "cu said: " << contents(folder_.path() / "cu.out") << contents(folder_.path() / "cu.err") << bridge_->report();
  stop_bridge();
}

// A settings change made by stty while a program holds the port goes to the adapter as vendor
// requests before the bytes written after it, as a standard analyzer decodes the capture.
TEST_F(SerialBridgeE2ETest, AnSttyChangeReachesTheAdapterAsVendorRequests) {
  const fs::path capture = folder_.path() / "usb.pcap";
  ASSERT_NO_FATAL_FAILURE(start_capturing_bridge(capture));
  const auto device = start_pong_device();
  // stty on the terminal's path, as from another shell, while the script holds the terminal open.
  const std::string change = "stty -F " + quoted(bridge_->com().string()) + " 9600 cstopb crtscts";
  const auto terminal = start_on_com("terminal", "stty raw -echo 115200 <&3; printf 'ping before\\n' >&3; "
                                                 "head -n 1 <&3; " + change +
                                                     "; printf 'ping after\\n' >&3; head -n 1 <&3");
  ASSERT_TRUE(ends_well(*terminal, "terminal", kExchangeLimit));
  EXPECT_EQ(contents(folder_.path() / "terminal.out"), "pong before\npong after\n");
  EXPECT_NE(bridge_->output().find(": 9600 baud 8N2, RTS/CTS flow control"), std::string::npos) << bridge_->report();
  ASSERT_NO_FATAL_FAILURE(stop_bridge());  // the capture is complete once krlbay has ended

  const auto query = [&](const std::string& filter, const std::string& field) {
    auto result = bridge_harness::read_capture(capture, filter, field, folder_.path());
    EXPECT_EQ(result.exit_code, 0) << "tshark on '" << filter << "': " << result.errors;
    return result.records;
  };
  EXPECT_TRUE(query("_ws.malformed || _ws.expert.severity == error", "frame.number").empty());

  // Divisors (115200 / baud, 4 bytes little-endian): 115200 first, 9600 last.
  const auto divisors = query("usb.bmRequestType == 0x40 && usb.setup.bRequest == 5 && usb.data_fragment",
                              "usb.data_fragment");
  ASSERT_GE(divisors.size(), 2u);
  EXPECT_EQ(divisors.back().data, (std::vector<std::uint8_t>{0x0c, 0, 0, 0}));
  EXPECT_EQ(divisors[divisors.size() - 2].data, (std::vector<std::uint8_t>{0x01, 0, 0, 0}));
  // Line control: two stop bits (0x04), sent with the change (after the 115200 divisor).
  const auto line_controls = query("usb.bmRequestType == 0x40 && usb.setup.bRequest == 7 && usb.data_fragment",
                                   "usb.data_fragment");
  ASSERT_FALSE(line_controls.empty());
  ASSERT_EQ(line_controls.back().data.size(), 1u);
  EXPECT_EQ(line_controls.back().data[0] & 0x04, 0x04);
  EXPECT_GT(line_controls.back().frame, divisors[divisors.size() - 2].frame);

  // The bytes on the bulk pipes are exactly the exchange, and the new divisor went out before the
  // first byte written after the change.
  const auto sent = query("usb.endpoint_address == 0x02 && usb.capdata", "usb.capdata");
  const auto received = query("usb.endpoint_address == 0x81 && usb.capdata", "usb.capdata");
  EXPECT_EQ(bridge_harness::joined(sent), "ping before\nping after\n");
  EXPECT_EQ(bridge_harness::joined(received), "pong before\npong after\n");
  std::size_t bytes_before = 0;
  for (const auto& record : sent) {
    if (bytes_before >= std::string("ping before\n").size()) {
      EXPECT_LT(divisors.back().frame, record.frame);
      break;
    }
    bytes_before += record.data.size();
  }
}

// The capture can be followed while krlbay runs: whole records reach the file within moments of
// the transfer, so that tshark reads what went a moment ago without krlbay having ended.
TEST_F(SerialBridgeE2ETest, TheCaptureCanBeReadWhileItIsWritten) {
  const fs::path capture = folder_.path() / "usb.pcap";
  ASSERT_NO_FATAL_FAILURE(start_capturing_bridge(capture));
  const auto device = start_pong_device();
  const std::string token = random_token();
  const auto terminal = start_on_com("terminal", "stty raw -echo 115200 <&3; printf 'ping " + token + "\\n' >&3; head -n 1 <&3");
  ASSERT_TRUE(ends_well(*terminal, "terminal", kExchangeLimit));
  std::string sent, errors;
  for (int i = 0; i < 50 && sent.find(token) == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    const auto query = bridge_harness::read_capture(capture, "usb.endpoint_address == 0x02 && usb.capdata",
                                                    "usb.capdata", folder_.path());
    sent = bridge_harness::joined(query.records);
    errors = query.errors;
  }
  EXPECT_NE(sent.find("ping " + token), std::string::npos) << "tshark read: " << sent << "\n" << errors;
  stop_bridge();
}

// What the COM port has not taken stays in the terminal, so a program that writes far more than
// the terminal holds (120,000 bytes; about 64 KiB fit) is held to the line's pace: at 115200 baud
// and four times the wall clock the line needs 2.6 s for them, and the write cannot end in a
// moment.  Every byte reaches the far end.  (tcdrain cannot show it: a pseudo-terminal does not
// count the bytes its other side has not read.)
TEST_F(SerialBridgeE2ETest, AProgramWritingMoreThanTheTerminalHoldsIsHeldToTheLinesPace) {
  SerialBridgeOptions options;
  options.speed = 4;
  ASSERT_NO_FATAL_FAILURE(start_bridge(options));
  constexpr int kBytes = 120000;
  const auto device = start("device", "exec head -c " + std::to_string(kBytes) + " " + quoted(bridge_->line().string()));
  ASSERT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
  const auto terminal = start_on_com(
      "terminal", "stty raw -echo 115200 <&3; exec perl -MTime::HiRes=time -e "
                  "'$t = time; syswrite(STDOUT, \"x\" x " + std::to_string(kBytes) + ") == " + std::to_string(kBytes) +
                      " or die; printf STDERR \"%.3f\", time - $t' >&3");
  ASSERT_TRUE(ends_well(*terminal, "terminal", kTransferLimit));
  const double took = std::stod(contents(folder_.path() / "terminal.err"));
  EXPECT_GT(took, 0.5) << "the write ended after " << took << " s";
  ASSERT_TRUE(ends_well(*device, "device", kExchangeLimit));
  EXPECT_EQ(contents(folder_.path() / "device.out"), std::string(kBytes, 'x'));
  stop_bridge();
}

// With RTS/CTS a far end that reads late drops its CTS and the COM port's bytes wait for it:
// 256 KiB written while the far end sleeps all arrive, and nothing is said to be lost.
TEST_F(SerialBridgeE2ETest, WithRtsCtsAFarEndThatReadsLateLosesNothing) {
  SerialBridgeOptions options;
  options.speed = 8;
  ASSERT_NO_FATAL_FAILURE(start_bridge(options));
  constexpr int kBytes = 256 * 1024;
  const auto device =
      start("device", "exec 3<" + quoted(bridge_->line().string()) + "; sleep 3; exec head -c " + std::to_string(kBytes) + " <&3");
  ASSERT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
  const auto terminal = start_on_com("terminal", "stty raw -echo 115200 crtscts <&3; exec perl -e "
                                                 "'print map { chr(65 + $_ % 26) } 0 .. " + std::to_string(kBytes - 1) +
                                                     "' >&3");
  ASSERT_TRUE(ends_well(*terminal, "terminal", kTransferLimit));
  ASSERT_TRUE(ends_well(*device, "device", kTransferLimit));
  std::string expected;
  for (int i = 0; i < kBytes; ++i) expected += static_cast<char>('A' + i % 26);
  EXPECT_TRUE(contents(folder_.path() / "device.out") == expected) << "the far end got "
                                                                    << contents(folder_.path() / "device.out").size()
                                                                    << " bytes, not all in order\n" << bridge_->report();
  EXPECT_EQ(bridge_->output().find("lost"), std::string::npos) << bridge_->report();
  stop_bridge();
}

// A speed the host cannot give is told while it runs and summed up at the end.
TEST_F(SerialBridgeE2ETest, ASpeedTheHostCannotGiveIsTold) {
  SerialBridgeOptions options;
  options.speed = 1e6;
  ASSERT_NO_FATAL_FAILURE(start_bridge(options));
  EXPECT_TRUE(bridge_->wait_for_output("the machine reaches only about", kExchangeLimit)) << bridge_->report();
  stop_bridge();
  EXPECT_NE(bridge_->output().find("over the whole run the machine reached"), std::string::npos) << bridge_->report();
}

// Its output piped into a program that stops reading (head) neither kills krlbay (SIGPIPE) nor
// loses what it saves: Ctrl-C still closes the port and saves the registry with the COM number
// given.  A closed output is a failure (exit status 2), said on standard error.
TEST_F(SerialBridgeE2ETest, AClosedOutputPipeNeitherKillsItNorLosesTheComNumber) {
  const auto piped = start("piped", "{ " + quoted(KRLBAY_PATH) + " serial --machine machine --line loopback --port COM7 "
                                    "--link piped-com; echo $? > status; } | head -n 2");
  // The holder's process number is in the machine's lock, once it runs.
  pid_t holder = 0;
  for (int i = 0; i < 300 && (holder == 0 || !fs::exists(folder_.path() / "piped-com")); ++i) {
    std::this_thread::sleep_for(100ms);
    const std::string lock = contents(folder_.path() / "machine" / "krlbay.lock");
    const auto at = lock.find("(process ");
    if (at != std::string::npos) holder = static_cast<pid_t>(std::stol(lock.substr(at + 9)));
  }
  ASSERT_NE(holder, 0) << contents(folder_.path() / "piped.err");
  ASSERT_TRUE(fs::exists(folder_.path() / "piped-com"));
  // Opening the port makes krlbay say more than head takes.
  const auto opener = start("opener", "exec 3<>piped-com; sleep 0.5");
  ASSERT_TRUE(ends_well(*opener, "opener", kExchangeLimit));
  ASSERT_EQ(::kill(holder, SIGINT), 0);
  ASSERT_TRUE(piped->wait_for(kStopLimit).has_value());
  EXPECT_EQ(contents(folder_.path() / "status"), "2\n") << contents(folder_.path() / "piped.err");
  EXPECT_NE(contents(folder_.path() / "piped.err").find("cannot write the output"), std::string::npos);

  EXPECT_NE(contents(folder_.path() / "machine" / "system.reg").find("\"PortNumber\"=\"7\""), std::string::npos);
}

// The registry is saved as it changes, not only at the end: a run killed (SIGKILL) just after it
// started on a fresh machine keeps the COM number it gave.
TEST_F(SerialBridgeE2ETest, AKilledRunKeepsTheComNumberItGave) {
  const auto run = start("killed", "exec " + quoted(KRLBAY_PATH) + " serial --machine machine --line loopback --port COM7");
  for (int i = 0; i < 300 && contents(folder_.path() / "killed.out").find("running in real time") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(contents(folder_.path() / "killed.out").find("running in real time"), std::string::npos)
      << contents(folder_.path() / "killed.err");
  std::this_thread::sleep_for(200ms);  // the saver's period, and some
  ASSERT_EQ(::kill(run->pid(), SIGKILL), 0);
  run->wait_for(kStopLimit);
  EXPECT_NE(contents(folder_.path() / "machine" / "system.reg").find("\"PortNumber\"=\"7\""), std::string::npos);
}

// A file moved by ZMODEM (sz on the COM port, rz at the far end) arrives byte for byte, at a fast
// and a slow line speed; the machine's clock runs faster so that each takes seconds.
struct Transfer {
  const char* name;
  unsigned baud;
  double speed;
};

void PrintTo(const Transfer& transfer, std::ostream* out) {
  *out << transfer.baud << " baud at " << transfer.speed << " times the wall clock";
}

class ZmodemTransferTest : public SerialBridgeE2ETest, public ::testing::WithParamInterface<Transfer> {};

TEST_P(ZmodemTransferTest, OneMebibyteOfRandomDataArrivesIntact) {
  const Transfer transfer = GetParam();
  SerialBridgeOptions options;
  options.speed = transfer.speed;
  ASSERT_NO_FATAL_FAILURE(start_bridge(options));
  {
    std::mt19937_64 random(std::random_device{}());
    std::ofstream file(folder_.path() / "sent.bin", std::ios::binary);
    for (int i = 0; i < (1 << 20) / 8; ++i) {
      const std::uint64_t word = random();
      file.write(reinterpret_cast<const char*>(&word), sizeof word);
    }
  }
  fs::create_directory(folder_.path() / "received");

  const auto receiver = start("rz", "cd received && exec rz -b -y 0<>" + quoted(bridge_->line().string()) + " 1>&0");
  ASSERT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
  const auto began = std::chrono::steady_clock::now();
  const auto sender = start_on_com("sz", "exec 0<&3 1>&3 3>&-; stty raw -echo " + std::to_string(transfer.baud) +
                                             "; exec sz -b sent.bin");
  // sz ends well only once rz has taken the whole file with good checksums and closed it.  rz
  // itself is not waited for: it waits 30 s for the sender's closing "OO", which sz flushes away
  // itself (tcflush on a pseudo-terminal drops what the other side has not read yet; the same
  // happens through a plain socat relay).
  ASSERT_TRUE(ends_well(*sender, "sz", kTransferLimit));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  RecordProperty("wall_seconds", std::to_string(took.count()));

  const auto compare = start("cmp", "exec cmp sent.bin received/sent.bin");
  EXPECT_TRUE(ends_well(*compare, "cmp", kExchangeLimit));
  const std::string output = bridge_->output();
  EXPECT_NE(output.find(": " + std::to_string(transfer.baud) + " baud 8N1"), std::string::npos) << bridge_->report();
  // Everything arrived, so no warning of lost or dropped bytes may have been given.
  EXPECT_EQ(output.find("bytes lost"), std::string::npos) << bridge_->report();
  EXPECT_EQ(output.find("receive queue"), std::string::npos) << bridge_->report();
  stop_bridge();
}

INSTANTIATE_TEST_SUITE_P(Speeds, ZmodemTransferTest,
                         ::testing::Values(Transfer{"At115200Baud", 115200, 8}, Transfer{"At9600Baud", 9600, 100}),
                         [](const ::testing::TestParamInfo<Transfer>& param) { return std::string(param.param.name); });

// XMODEM and YMODEM, whose blocks hold every byte value (0x11 and 0x13 among them) and which wait
// for an answer to each block: a far end that took those bytes for flow control, or a relay that
// let a block or its answer wait, stops them or makes them crawl.  The receiver starts second, as
// a user starts it, so that its first request finds the sender listening.
struct BlockTransfer {
  const char* name;
  bool from_com;         // the sender on the COM port, the receiver at the far end (or the reverse)
  const char* sender;    // run in the folder, sends sent.bin
  const char* receiver;  // run in received/, writes sent.bin there
  unsigned baud;
  double speed;
  // The least a working bridge gives, in bytes of the file a wall second; the fault it guards
  // against moved 70 to 290; a working one moves several thousand.
  double floor;
};

void PrintTo(const BlockTransfer& transfer, std::ostream* out) {
  *out << transfer.sender << (transfer.from_com ? " on the COM port to " : " at the far end to ") << transfer.receiver
       << " at " << transfer.baud << " baud";
}

class BlockTransferTest : public SerialBridgeE2ETest, public ::testing::WithParamInterface<BlockTransfer> {};

TEST_P(BlockTransferTest, AFileOfEveryByteValueArrivesIntactAndBriskly) {
  const BlockTransfer transfer = GetParam();
  SerialBridgeOptions options;
  options.speed = transfer.speed;
  ASSERT_NO_FATAL_FAILURE(start_bridge(options));
  constexpr std::size_t kFileBytes = 32 * 1024;
  {
    std::string bytes;
    for (std::size_t i = 0; i < kFileBytes; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::ofstream(folder_.path() / "sent.bin", std::ios::binary) << bytes;
  }
  fs::create_directory(folder_.path() / "received");
  const std::string raw = "stty raw -echo " + std::to_string(transfer.baud);
  const std::string on_line = quoted(bridge_->line().string());
  std::unique_ptr<ChildProcess> sender, receiver;
  const auto began = std::chrono::steady_clock::now();
  if (transfer.from_com) {
    sender = start_on_com("sender", "exec 0<&3 1>&3 3>&-; " + raw + "; exec " + transfer.sender + " sent.bin");
    ASSERT_TRUE(bridge_->wait_for_output("a program opened", kStartLimit)) << bridge_->report();
    receiver = start("receiver", "cd received && exec " + std::string(transfer.receiver) + " 0<>" + on_line + " 1>&0");
  } else {
    sender = start("sender", "exec " + std::string(transfer.sender) + " sent.bin 0<>" + on_line + " 1>&0");
    ASSERT_TRUE(bridge_->wait_for_output("the far end is there", kStartLimit)) << bridge_->report();
    receiver = start_on_com("receiver", "cd received && exec 0<&3 1>&3 3>&-; " + raw + "; exec " + transfer.receiver);
  }
  // The receiver ends once it has the whole file with good checksums.  The sender is not waited
  // for: the receiver's last acknowledgement is written just before it flushes its terminal
  // (tcflush), and on a pseudo-terminal that drops what the other side has not read yet, so the
  // sender may wait out its retries (the same happens through a plain socat relay).
  ASSERT_TRUE(ends_well(*receiver, "receiver", kTransferLimit)) << contents(folder_.path() / "sender.err");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  RecordProperty("bytes_per_second", std::to_string(kFileBytes / took.count()));

  EXPECT_EQ(contents(folder_.path() / "received" / "sent.bin"), contents(folder_.path() / "sent.bin"));
  EXPECT_GE(kFileBytes / took.count(), transfer.floor) << "took " << took.count() << " s\n" << bridge_->report();
  EXPECT_EQ(bridge_->output().find("lost"), std::string::npos) << bridge_->report();
  stop_bridge();
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, BlockTransferTest,
    ::testing::Values(BlockTransfer{"XmodemFromTheComPort", true, "sx -b", "rx -b -X sent.bin", 115200, 1, 600},
                      BlockTransfer{"XmodemToTheComPort", false, "sx -b", "rx -b -X sent.bin", 115200, 1, 600},
                      BlockTransfer{"YmodemFromTheComPort", true, "sb -b", "rb -b", 9600, 10, 600},
                      BlockTransfer{"YmodemToTheComPort", false, "sb -b", "rb -b", 9600, 10, 600}),
    [](const ::testing::TestParamInfo<BlockTransfer>& param) { return std::string(param.param.name); });


}  // namespace
