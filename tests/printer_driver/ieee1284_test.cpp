// IEEE 1284 operations through the bridge's registers: port modes, ECP negotiation, termination,
// turning the channel around, the channel address and bridge commands, with a printer whose
// status lines answer the control lines as a table says.
#include "printer_driver/krlptr_1284.h"
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using V = std::vector<std::uint8_t>;

class Ieee1284 : public PrinterDriverTest {
 protected:
  Ieee1284() {
    plug([](FakeBridge& b) { b.control_answers.erase(3); });
  }
  FakeBridge& b() { return bridge(0); }
  // The register writes (wValue of vendor request 4) and reads (R) sent since the mark.
  std::vector<std::string> sent_since(std::size_t mark) {
    std::vector<std::string> out;
    const auto requests = b().requests();
    for (std::size_t i = mark; i < requests.size(); ++i) {
      char text[16];
      if (requests[i].bRequest == 4) {
        std::snprintf(text, sizeof text, "W%04X", requests[i].wValue);
      } else {
        std::snprintf(text, sizeof text, "R%d", requests[i].wValue);
      }
      out.emplace_back(text);
    }
    return out;
  }
  // An ECP-capable printer: each control-line state has the status lines of its answer.
  void answering_printer() {
    b().status_for_control = {{0xC6, 0x38}, {0xC7, 0x38}, {0xC4, 0xD0}, {0xCC, 0x18}, {0xCE, 0x58},
                              {0xE0, 0x00}, {0xE4, 0xF0}};
  }
};

TEST_F(Ieee1284, ModeOneClearsBridgeBitZeroAndSetsTheModeFieldKeepingTheLowBits) {
  b().registers[7] = 0x03;
  b().registers[6] = 0xF5;
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetMode, {1}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(b().registers[7], 0x02);
  EXPECT_EQ(b().registers[6], 0x35);
  EXPECT_EQ(sent_since(0), (std::vector<std::string>{"R1", "W0702", "R0", "W0635"}));
}

TEST_F(Ieee1284, ModesAboveFourAndModeFourAreNotSupported) {
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetMode, {5}, 0).status, krlptr::TNQUSB_STATUS_MODE_NOT_SUPPORTED);
  EXPECT_EQ(b().registers[7], 0x02);
  const std::size_t mark = b().requests().size();
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetMode, {4}, 0).status, krlptr::TNQUSB_STATUS_MODE_NOT_SUPPORTED);
  // Nothing on the lines changed: only the bridge command of step 1.
  EXPECT_EQ(sent_since(mark), (std::vector<std::string>{"R1", "W0702"}));
}

// A successful ECP negotiation as it appears on the USB: the request sequence, step by step.
TEST_F(Ieee1284, ModeThreeNegotiatesEcp) {
  answering_printer();
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetMode, {3}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(sent_since(0), (std::vector<std::string>{
                               "R1", "W0702",            // bridge command 1
                               "R1", "W0700",            // bridge command 3
                               "W02CC", "W0010",         // event 0; the extensibility byte
                               "W02C6", "R1",            // event 2; the printer's event 3
                               "W02C7", "W02C4", "R1",   // events 4 and 5; poll 9
                               "W02C6", "R1",            // event 23; poll 24
                               "R0", "W0675",            // ECR mode 011
                               "W02C4"}));               // event 25
  EXPECT_EQ(krlptr::ExtensByte, 0x10);
}

TEST_F(Ieee1284, APrinterThatNeverAnswersEndsAfterEightReadsAndEightWaits) {
  on_thread([&] {
    const sim::VTime before = s_.now();
    EXPECT_EQ(ioctl_on(open("KRLLPT1"), k1284SetMode, {3}, 0).status, STATUS_IO_DEVICE_ERROR);
    // Two waits of the sequence before the poll, eight of the poll.
    EXPECT_GE(s_.now() - before, sim::milliseconds(5 * 9));
  });
  const auto sent = sent_since(0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "R1"), 2 + 8);
  EXPECT_EQ(sent.back(), "R1");
}

TEST_F(Ieee1284, TerminationAndTurningTheChannelAround) {
  answering_printer();
  EXPECT_EQ(ioctl("KRLLPT1", k1284FwdToRev, {}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ioctl("KRLLPT1", k1284RevToFwd, {}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(sent_since(0), (std::vector<std::string>{"W02E4", "W02E0", "R1", "W02E4", "R1", "W02C4"}));
  const std::size_t mark = b().requests().size();
  EXPECT_EQ(ioctl("KRLLPT1", k1284Terminate, {}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(sent_since(mark), (std::vector<std::string>{"R1", "W0702", "W02CC", "R1", "W02CE", "R1", "W02CC", "R0",
                                                        "W0655"}));
  // From compatibility idle nothing answers the termination request.
  b().status_for_control.clear();
  EXPECT_EQ(ioctl("KRLLPT1", k1284Terminate, {}, 0).status, STATUS_IO_DEVICE_ERROR);
}

TEST_F(Ieee1284, ChannelAddressAndBridgeCommands) {
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetChannel, {5}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(b().registers[5], 0x85);
  EXPECT_EQ(ioctl("KRLLPT1", kIssueCmd, {3}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(b().registers[7], 0x01);
  EXPECT_EQ(ioctl("KRLLPT1", kIssueCmd, {2}, 0).status, STATUS_INVALID_PARAMETER);
}

// Failed register requests, short read-outs and empty inputs are errors, never success.
TEST_F(Ieee1284, FailuresAreReportedNotSwallowed) {
  b().fail[0] = {usb::Handshake::Stall};
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetChannel, {5}, 0).status, STATUS_IO_DEVICE_ERROR);
  b().fail[0] = {usb::Handshake::Stall};
  EXPECT_EQ(ioctl("KRLLPT1", kIssueCmd, {1}, 0).status, STATUS_IO_DEVICE_ERROR);
  b().control_answers[3] = {0x78, 0xCC, 0x15, 0x03};  // four bytes of six
  EXPECT_EQ(ioctl("KRLLPT1", kIssueCmd, {1}, 0).status, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetMode, {1}, 0).status, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(b().registers[7], 0x03);
  for (ULONG code : {k1284SetMode, k1284SetChannel, kIssueCmd}) {
    EXPECT_EQ(ioctl("KRLLPT1", code, {}, 0).status, STATUS_INVALID_PARAMETER);
  }
}

TEST_F(Ieee1284, EveryOperationNeedsAlternateSettingTwo) {
  ioctl("KRLLPT1", kSetCurrentInterface, {1}, 0);
  const std::size_t mark = b().requests().size();
  for (ULONG code : {k1284SetMode, k1284Terminate, k1284FwdToRev, k1284RevToFwd, k1284SetChannel, kIssueCmd}) {
    EXPECT_EQ(ioctl("KRLLPT1", code, {1}, 0).status, krlptr::TNQUSB_STATUS_NO_INTERFACE);
  }
  EXPECT_EQ(b().requests().size(), mark);
}

TEST_F(Ieee1284, EventsOutsideTheTablesSendNothing) {
  on_thread([&] {
    PIRP irp = IoAllocateIrp(1, FALSE);
    irp->IoStatus.Status = STATUS_PENDING;
    EXPECT_EQ(krlptr::ECP_AssertEvent(fdo(0), irp, 3), krlptr::TNQUSB_STATUS_UNKNOWN_EVENT);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_PENDING);
    UCHAR status = 0;
    EXPECT_EQ(krlptr::ECP_PollForEvent(fdo(0), irp, 99, &status), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(status, 0x78);
    IoFreeIrp(irp);
  });
  EXPECT_EQ(krlptr::ECP_BuildWriteValue(3, 0x12), 0x0612);
  EXPECT_EQ(krlptr::ECP_BuildWriteValue(1, 0x12), 0xFF12);
}

}  // namespace
}  // namespace krlptr_test
