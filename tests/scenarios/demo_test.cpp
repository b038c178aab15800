// krlbay demo as a newcomer runs it: on the default machine, twice, and what each of its steps
// shows, checked against what the machine must have done.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

// Reads numbers from `text` as sscanf does with `format`, from the first place where the words of
// `format` before its first conversion occur; returns how many it read.
template <class... Numbers>
int scan_from(const std::string& text, const char* format, Numbers*... numbers) {
  const std::string_view words(format);
  const std::size_t at = text.find(words.substr(0, words.find('%')));
  return at == std::string::npos ? 0 : std::sscanf(text.c_str() + at, format, numbers...);
}

class DemoTest : public KrlbayTest {
 protected:
  Outcome demo() { return krlbay("demo --machine '" + (dir_ / "machine").string() + "'"); }
};

TEST_F(DemoTest, RunsOnTheDefaultMachineAndAgainTheSame) {
  // The default machine is made on first use and the demo can be run again on it.
  const std::string env = "XDG_DATA_HOME='" + dir_.string() + "'";
  const Outcome first = krlbay("demo", "", env);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "krlbay" / "default"));
  EXPECT_NE(first.out.find("COM5, COM3"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\"PortNumber\" = \"3\""), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("5=0C000000 10=0B 2<00"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("9600 baud 8N1, DTR on, RTS on"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("vendor 0x0c9e, product 0x0200"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("COM3 on \\Device\\COMPORT002: the same 18 and 39 bytes"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("65536 bytes, identical to the file\n   lost 0, corrupt 0;"), std::string::npos) << first.out;
  // Not a terminal: no progress line, nothing but plain lines.
  EXPECT_EQ(first.out.find_first_of("\r\033"), std::string::npos) << first.out;

  const Outcome again = krlbay("demo", "", env);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  // Only the wall time the file transfer took differs from run to run.
  const auto without_wall_time = [](std::string text) {
    const std::size_t end = text.find(" s of wall time");
    if (end == std::string::npos) return text;
    std::size_t start = end;
    const auto in_number = [&text](std::size_t at) { return std::isdigit(static_cast<unsigned char>(text[at])) != 0 || text[at] == '.'; };
    while (start > 0 && in_number(start - 1)) --start;
    return text.erase(start, end - start);
  };
  EXPECT_EQ(without_wall_time(again.out), without_wall_time(first.out));
}

// Through the cable each side's RTS is the other's CTS, and DTR the other's DSR and DCD: what the
// application reads at COM5 follows what the far end does, and the other way round.
TEST_F(DemoTest, TheModemLinesOfEachSideShowAtTheOther) {
  const Outcome o = demo();
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // CTS, DSR and DCD each come on (0xb0), with their change bits (0x0b).
  EXPECT_NE(o.out.find("B raises DTR and RTS: GetModemStatus on COM5 returns 0xbb: CTS, DSR and DCD on\n"),
            std::string::npos) << o.out;
  // DSR and DCD go off, and only their change bits are set.
  EXPECT_NE(o.out.find("B drops DTR:          GetModemStatus on COM5 returns 0x1a: CTS on\n"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("COM5 clears RTS (escape CLRRTS): B's modem status shows DSR and DCD on\n"), std::string::npos)
      << o.out;
}

// A reader slower than the line: the port holds the far end off with XOFF before its queue
// overflows, lets it go on with XON, and every byte arrives.
TEST_F(DemoTest, FlowControlEngagesAndNothingIsLost) {
  const Outcome o = demo();
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  unsigned long sent = 0, xoff_point = 0, queue = 0, xoff = 0, xon = 0, peak = 0, read = 0, lost = 0, corrupt = 0;
  ASSERT_EQ(scan_from(o.out, "the second PC sends %lu bytes to COM5", &sent), 1) << o.out;
  ASSERT_EQ(scan_from(o.out, "When the receive queue is within %*u bytes of full (%lu of its %lu)", &xoff_point, &queue), 2)
      << o.out;
  ASSERT_EQ(scan_from(o.out, "XOFF sent %lu times, XON %lu times; the queue never held more than %lu bytes", &xoff,
                      &xon, &peak),
            3)
      << o.out;
  ASSERT_EQ(scan_from(o.out, "COM5 read %lu bytes, lost %lu, corrupt %lu;", &read, &lost, &corrupt), 3) << o.out;
  // Four times what the queue holds, read at a fifth of the line's pace: held off again and again.
  EXPECT_GE(xoff, 2U);
  EXPECT_EQ(xon, xoff);  // each hold was lifted, or the rest could not have come
  EXPECT_GE(peak, xoff_point);
  EXPECT_LT(peak, queue);
  EXPECT_EQ(read, sent);
  EXPECT_EQ(lost, 0U);
  EXPECT_EQ(corrupt, 0U);
}

// The print job through KRLLPT1: it stops while the printer has no paper, the port's status
// register says why, and once paper is in every byte of the file reaches the printer.
TEST_F(DemoTest, PaperOutHoldsThePrintJobAndThePrinterGetsTheFile) {
  const Outcome o = demo();
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  unsigned long file = 0, out_at = 0, slices = 0, stood_at = 0, written = 0, received = 0;
  ASSERT_EQ(scan_from(o.out, "A program prints a text file of %lu bytes", &file), 1) << o.out;
  ASSERT_EQ(scan_from(o.out, "After %lu bytes the printer runs out of paper", &out_at), 1) << o.out;
  ASSERT_EQ(scan_from(o.out, "Paper goes in after %*u s (%lu waits ran out, the job stood at %lu bytes)", &slices,
                      &stood_at),
            2)
      << o.out;
  ASSERT_EQ(scan_from(o.out, "The last write completes with status 0x00000000: %lu bytes written", &written), 1)
      << o.out;
  ASSERT_EQ(scan_from(o.out, "The printer received %lu bytes, identical to the file.", &received), 1) << o.out;
  EXPECT_LT(out_at, file);
  // Nothing moved while the paper was out, and the program's waits ran out again and again.
  EXPECT_EQ(stood_at, out_at);
  EXPECT_GE(slices, 2UL);
  EXPECT_EQ(written, file);
  EXPECT_EQ(received, file);
  // Paper out: PError and Select high, nFault low; the bridge in compatibility mode.
  EXPECT_NE(o.out.find("status register 0x30: Busy high, PError high (out of paper), Select high, nFault low"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("extended control register 0x02: compatibility mode"), std::string::npos) << o.out;
}

}  // namespace
