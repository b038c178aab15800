// An open COM port whose queues the tests fill and empty through the port functions, as the serial
// stack does, with the virtual time each call took.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "tests/serial_driver/port_fixture.h"

namespace krlusb_test {

class QueueTest : public PortTest {
 protected:
  void SetUp() override {
    adapter_ = &plug_and_open("5");
    ASSERT_NE(krlusb::pOurPort, nullptr);
    adapter_->device->take_requests();
  }

  BOOL setup(PUCHAR rx, ULONG rx_length, PUCHAR tx = nullptr, ULONG tx_length = 0) {
    BOOL result = 0;
    in_driver([&] { result = functions().pPortSetup(pd(), rx, rx_length, tx, tx_length); });
    return result;
  }

  struct Transfer {
    BOOL result = 0;
    ULONG count = 0;
    std::vector<std::uint8_t> bytes;  // what a read delivered
    sim::VTime took = 0;
  };
  Transfer write(std::vector<std::uint8_t> bytes) {
    Transfer t;
    t.took = timed([&] {
      t.result = functions().pPortWrite(pd(), bytes.data(), static_cast<ULONG>(bytes.size()), &t.count);
    });
    return t;
  }
  Transfer read(ULONG wanted) {
    Transfer t;
    t.bytes.assign(wanted, 0);
    t.took = timed([&] { t.result = functions().pPortRead(pd(), t.bytes.data(), wanted, &t.count); });
    t.bytes.resize(t.count);
    return t;
  }
  // Runs `fn` in the driver; the virtual time it took.
  sim::VTime timed(const std::function<void()>& fn) {
    const sim::VTime start = m().scheduler().now();
    in_driver(fn);
    return m().scheduler().now() - start;
  }

  // A receive ring the test owns and fills itself, with no receive pump behind it.
  void own_receive_ring(std::vector<std::uint8_t>& ring, ULONG get, ULONG count) {
    pd()->QInAddr = ring.data();
    pd()->QInSize = static_cast<ULONG>(ring.size());
    pd()->QInGet = get;
    pd()->QInCount = count;
    pd()->QInPut = static_cast<ULONG>((get + count) % ring.size());
  }

  static std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
  }

  machine::PluggedSerialAdapter* adapter_ = nullptr;
};

}  // namespace krlusb_test
