// The port's properties, the escapes the port functions handle themselves (timer logic, error
// mode, receive-time address, peek), escape codes nobody handles, and the modem status byte.
#include <cstring>

#include "tests/serial_driver/queue_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;
using devices::VendorRequest;

// Escapes and modem status go through the port function table with pd(), each on a driver thread.
class EscapesPropertiesTest : public QueueTest {
 protected:
  BOOL escape(ULONG code, ULONG_PTR in = 0, PVOID out = nullptr) {
    BOOL result = 0;
    in_driver([&] { result = functions().pPortEscapeFunction(pd(), code, in, out); });
    return result;
  }
  ULONG modem_status() {
    // The 0xDEAD sentinel shows a status that GetModemStatus never wrote.
    ULONG status = 0xDEAD;
    BOOL result = 0;
    in_driver([&] { result = functions().pPortGetModemStatus(pd(), &status); });
    EXPECT_EQ(result, 1);
    // The port must not be left inside a vendor command or with LowIrpEnable set.
    EXPECT_EQ(port()->InVendorCommand, 0);
    EXPECT_EQ(port()->LowIrpEnable, 0);
    return status;
  }
  std::vector<VendorRequest> requests() { return adapter_->device->take_requests(); }
  // The ring holds the bytes 0xA0 to 0xA7, so a peeked byte shows the index it came from: index 3
  // gives 0xA3.
  std::vector<std::uint8_t> rx_ring_ = pattern(8, 0xA0);
};

TEST_F(EscapesPropertiesTest, PropertiesDescribeThePortAndItsQueues) {
  // The last setup argument, 300, comes back as dwCurrentTxQueue, and the 8-byte ring below comes
  // back as dwCurrentRxQueue.
  ASSERT_EQ(setup(nullptr, 0, nullptr, 300), 1);
  own_receive_ring(rx_ring_, 0, 0);
  pd()->dwLastError = IE_DEFAULT;
  _COMMPROP prop;
  // Filling with 0xAA makes every field prove that it was written: the reserved, provider-specific
  // and filler fields must come back 0.
  std::memset(&prop, 0xAA, sizeof(prop));
  BOOL result = 0;
  in_driver([&] { result = functions().pPortGetProperties(pd(), &prop); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(prop.wPacketLength, 64);
  EXPECT_EQ(prop.wPacketVersion, 2);
  EXPECT_EQ(prop.dwServiceMask, 1U);
  EXPECT_EQ(prop.dwReserved1, 0U);
  EXPECT_EQ(prop.dwMaxTxQueue, 0U);
  EXPECT_EQ(prop.dwMaxRxQueue, 0U);
  EXPECT_EQ(prop.dwMaxBaud, 0x10000000U);
  EXPECT_EQ(prop.dwProvSubType, 1U);
  EXPECT_EQ(prop.dwProvCapabilities, 0xDBU);
  EXPECT_EQ(prop.dwSettableParams, 0x3FU);
  EXPECT_EQ(prop.dwSettableBaud, 0x1000FFFFU);
  EXPECT_EQ(prop.wSettableData, 0x000F);
  EXPECT_EQ(prop.wSettableStopParity, 0x1F07);
  EXPECT_EQ(prop.dwCurrentTxQueue, 300U);
  EXPECT_EQ(prop.dwCurrentRxQueue, 8U);
  EXPECT_EQ(prop.dwProvSpec1, 0U);
  EXPECT_EQ(prop.dwProvSpec2, 0U);
  EXPECT_EQ(prop.wcProvChar[0], 0);
  EXPECT_EQ(prop.filler, 0);
  // dwLastError started at IE_DEFAULT, so success has to clear it.
  EXPECT_EQ(pd()->dwLastError, 0);
}

TEST_F(EscapesPropertiesTest, ModeEscapesSetAndClearTheirFlags) {
  struct Case {
    ULONG code;
    USHORT before;
    USHORT after;
  };
  // Each case starts from a flag word and expects only the escape's own bit to change;
  // MF_STATE_SET survives both ways.
  const Case cases[] = {
      {DISABLETIMERLOGIC, 0, MF_TIMER_LOGIC_OFF},
      {ENABLETIMERLOGIC, MF_TIMER_LOGIC_OFF | MF_STATE_SET, MF_STATE_SET},
      {IGNOREERRORONREADS, MF_STATE_SET, MF_STATE_SET | MF_IGNORE_ERRORS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    port()->m_MiscFlags = c.before;
    pd()->dwLastError = IE_DEFAULT;
    EXPECT_EQ(escape(c.code), 1);
    EXPECT_EQ(port()->m_MiscFlags, c.after);
    EXPECT_EQ(pd()->dwLastError, 0);
  }
  EXPECT_TRUE(logged("KRLUSB.SYS: + lFunc:14 (20) InData:00000000"));
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit EscapeFunction() dwLastError:0"));
}

TEST_F(EscapesPropertiesTest, TheReceiveTimeGoesWhereTheClientSays) {
  ULONG client_time = 0;
  EXPECT_EQ(escape(SETUPDATETIMEADDR, reinterpret_cast<ULONG_PTR>(&client_time)), 1);
  EXPECT_EQ(port()->m_pRxTime, &client_time);

  ASSERT_EQ(setup(nullptr, 1024), 1);
  // After 1000 ms of virtual time, the arrival of a byte writes the receive time into the client's
  // word, while the port's own dwLastReceiveTime stays 0.
  m().advance(sim::milliseconds(1000));
  firmware(*adapter_).queue_bulk_in(pattern(1));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 1U);
  EXPECT_GE(client_time, 1000U);
  EXPECT_EQ(pd()->dwLastReceiveTime, 0U);

  // Without an address the port's own word takes the time again.
  EXPECT_EQ(escape(SETUPDATETIMEADDR, 0), 1);
  EXPECT_EQ(port()->m_pRxTime, &pd()->dwLastReceiveTime);
}

TEST_F(EscapesPropertiesTest, PeekCopiesTheNextByteAndLeavesItQueued) {
  struct Case {
    const char* what;
    ULONG get;
    UCHAR byte;
  };
  // A get index at the size stands for the start of the ring.
  for (const Case& c : {Case{"inside", 3, 0xA3}, Case{"at the size", 8, 0xA0}, Case{"last byte", 7, 0xA7}}) {
    SCOPED_TRACE(c.what);
    // Passes the ring, the get index and a count of one queued byte.
    own_receive_ring(rx_ring_, c.get, 1);
    pd()->dwLastError = IE_DEFAULT;
    UCHAR out = 0;
    EXPECT_EQ(escape(PEEKCHAR, 0, &out), 1);
    EXPECT_EQ(out, c.byte);
    EXPECT_EQ(pd()->QInCount, 1U);
    EXPECT_EQ(pd()->QInGet, c.get);
    EXPECT_EQ(pd()->dwLastError, 0);
  }
  // An empty ring returns 0 and leaves the client's byte untouched, yet sets no error.
  own_receive_ring(rx_ring_, 0, 0);
  pd()->dwLastError = IE_DEFAULT;
  UCHAR out = 0x55;
  EXPECT_EQ(escape(PEEKCHAR, 0, &out), 0);
  EXPECT_EQ(out, 0x55);
  EXPECT_EQ(pd()->dwLastError, 0);
}

TEST_F(EscapesPropertiesTest, CodesNobodyHandlesFailWithExtInvalid) {
  for (ULONG code : {8U, 9U, 14U, 150U, 199U, 201U}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(escape(code), 0);
    EXPECT_EQ(pd()->dwLastError, IE_EXTINVALID);
  }
  // A code the modem-control escapes know goes on to the adapter.
  port()->MCR = MCR_OUT2;
  EXPECT_EQ(escape(SETDTR), 1);
  EXPECT_EQ(pd()->dwLastError, 0);
  // The escape sends one modem-control request carrying 0x09, the byte that MCR_OUT2 with DTR
  // raised gives.
  EXPECT_EQ(requests(), (std::vector<VendorRequest>{{USBKRL_SET_MODEM_CONTROL, false, {0x09}}}));
}

TEST_F(EscapesPropertiesTest, AClientShadowTakesTheStatusAndMasksWhatGetModemStatusReports) {
  firmware(*adapter_).set_modem_status(0xB1);
  EXPECT_EQ(modem_status(), 0xB1U);
  EXPECT_EQ(pd()->bMSRShadow, 0xB1);
  // The first read goes to the adapter as a get-modem-status vendor request and stores 0xB1 in the
  // port's shadow.
  EXPECT_EQ(requests(), (std::vector<VendorRequest>{{USBKRL_GET_MODEM_STATUS, true, {0xB1}}}));

  UCHAR shadow = 0x30;
  pd()->dwLastError = IE_DEFAULT;
  BOOL result = 0;
  in_driver([&] { result = functions().pPortSetModemStatusShadow(pd(), &shadow); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(port()->m_pMsrShadow, &shadow);
  EXPECT_EQ(pd()->bMSRShadow, 0x30);
  EXPECT_EQ(pd()->dwLastError, 0);

  firmware(*adapter_).set_modem_status(0xB0);
  // With a client byte set, the report is the client's 0x30 rather than the fresh read, and the
  // fresh 0xB0 still lands in bMSRShadow.
  EXPECT_EQ(modem_status(), 0x30U);
  EXPECT_EQ(pd()->bMSRShadow, 0xB0);
  EXPECT_EQ(shadow, 0x30) << "the client's byte is the status pump's to write";

  // Without a byte the port's own shadow serves again.
  in_driver([&] { functions().pPortSetModemStatusShadow(pd(), nullptr); });
  EXPECT_EQ(port()->m_pMsrShadow, &pd()->bMSRShadow);
  // Back on the port's own shadow, the report is the 0xB0 stored by the last read.
  EXPECT_EQ(modem_status(), 0xB0U);
}

TEST_F(EscapesPropertiesTest, AModemStatusRequestThatFailsReportsTheLastKnownStatus) {
  for (devices::PipeFailure how : {devices::PipeFailure::Stall, devices::PipeFailure::Error}) {
    SCOPED_TRACE(static_cast<int>(how));
    firmware(*adapter_).set_modem_status(0x00);
    pd()->bMSRShadow = 0x90;  // as the status pump last left it
    adapter_->device->fail_next_requests(how);
    // The firmware holds 0x00, so 0x90 proves that a failed read, whether stalled or in error,
    // reports the shadow and leaves it unchanged.
    EXPECT_EQ(modem_status(), 0x90U);
    EXPECT_EQ(pd()->bMSRShadow, 0x90);
    // Only the prefix is matched, since the reason that follows the parenthesis varies with the
    // failure.
    EXPECT_TRUE(logged("KRLUSB.SYS: + Modem status not read ("));
  }
}

}  // namespace
}  // namespace krlusb_test
