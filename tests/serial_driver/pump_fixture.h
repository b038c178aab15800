// An open COM port whose queues are laid out as Setup lays them (buffers from the driver's pool,
// freed by the driver when the port goes), with its pumps started by the test, the transfers on
// the adapter's bulk OUT pipe recorded, and the client's notifications recorded.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/usb/transfer.h"
#include "platform/vcomm/notification_recorder.h"
#include "tests/serial_driver/port_fixture.h"

namespace krlusb_test {

// The bulk OUT transfers the host controller completed, and every transfer handed to it.
class TransferLog : public usb::TransferObserver {
 public:
  void transfer_submitted(const usb::TransferEvent& event) override;
  void transfer_completed(const usb::TransferEvent& event) override;
  // The bytes of each completed bulk OUT transfer since the last call.
  std::vector<std::vector<std::uint8_t>> take_out();
  std::size_t submitted = 0;

 private:
  std::vector<std::vector<std::uint8_t>> out_;
};

class PumpTest : public PortTest {
 protected:
  static constexpr ULONG kRing = 4096;
  static constexpr UCHAR kXon = 0x11;
  static constexpr UCHAR kXoff = 0x13;
  static constexpr ULONG kIrpTag = POOL_TAG("Irp ");

  void SetUp() override;
  void TearDown() override;
  // Buffers as Setup makes them: a 4096-byte receive ring, the auxiliary buffer, the internal
  // 4096-byte transmit ring, XON/XOFF and the status message buffer.
  void give_queues();
  // Closes the port and opens it again (Open frees the buffers), with fresh queues.
  void reopen();

  // Starts the pumps as Setup does: receive, the transmit kick tick, transmit, status.
  void start_pumps();
  void start_receive_pump();
  // Queues bytes in the internal transmit ring from `at` on (wrapping), as Write does: both
  // descriptions of the ring move together.  Starts nothing.
  void queue_tx(const std::vector<std::uint8_t>& bytes, ULONG at = 0);
  // The kick tick's start: the transmit pump starts if it is idle and something is due.
  void kick() {
    in_driver([] { krlusb::NC_StartIdleTxPump(port(), TRUE); });
  }
  // A status message from the adapter, delivered.
  void message(std::uint8_t first, std::uint8_t type);
  // Bytes from the line, delivered.
  void receive(const std::vector<std::uint8_t>& bytes);
  void settle(int ms = 5) { m().advance(sim::milliseconds(ms)); }

  std::vector<std::vector<std::uint8_t>> out() { return transfers_.take_out(); }
  std::vector<devices::VendorRequest> requests() { return adapter_->device->take_requests(); }
  krlusb::PDEVICE_EXTENSION extension() { return ext(*adapter_); }
  std::size_t pump_irps() { return k().pool_stats(kIrpTag).blocks; }
  // Calls the routine as the I/O manager does, at dispatch level.
  void complete(PIO_COMPLETION_ROUTINE routine, PIRP irp);
  // The client's callbacks, recorded; receive notification on.
  void listen();

  static std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
  }

  machine::PluggedSerialAdapter* adapter_ = nullptr;
  TransferLog transfers_;
  vcomm::NotificationRecorder notes_;
};

}  // namespace krlusb_test
