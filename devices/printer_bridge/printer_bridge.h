// The USB face of the USB-to-IEEE 1284 bridge (0C9E:0300): its descriptors and standard
// requests, the printer-class requests, the vendor requests on its registers, sequencer and
// EEPROM, the three data pipes, and everything that can be told to go wrong with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "devices/printer_bridge/bridge_request.h"
#include "devices/printer_bridge/descriptors.h"
#include "devices/printer_bridge/fault_plan.h"
#include "devices/printer_bridge/parallel_port.h"
#include "platform/usb/device.h"
#include "platform/usb/standard_requests.h"

namespace devices {

class Printer;

enum class BridgePipe { BulkOut, BulkIn, InterruptIn, Control };

// Which control requests a failure plan on BridgePipe::Control applies to.
struct RequestMatch {
  enum class Kind { Any, Vendor, Class } kind = Kind::Any;
  std::optional<std::uint8_t> code;  // bRequest; any when empty
};

// Printer-class requests.
inline constexpr std::uint8_t kGetDeviceId = 0;
inline constexpr std::uint8_t kGetPortStatus = 1;
inline constexpr std::uint8_t kSoftReset = 2;
// Vendor requests.
inline constexpr std::uint8_t kReadRegisters = 3;
inline constexpr std::uint8_t kWriteRegister = 4;
inline constexpr std::uint8_t kSequencerStatus = 5;
inline constexpr std::uint8_t kSequencerLoad = 6;
inline constexpr std::uint8_t kSequencerAbort = 7;
inline constexpr std::uint8_t kEepromLoad = 8;

inline constexpr std::size_t kEepromSize = 512;

// What the sequencer requests left behind.
struct Sequencer {
  bool loaded = false;
  std::uint16_t value = 0;  // wValue and wIndex of the last load
  std::uint16_t index = 0;
  std::vector<std::uint8_t> program;
};

class PrinterBridge : public usb::Device, private usb::StandardRequests {
 public:
  // Throws std::invalid_argument for impossible options.
  explicit PrinterBridge(BridgeOptions options = {});
  ~PrinterBridge() override;
  PrinterBridge(const PrinterBridge&) = delete;
  PrinterBridge& operator=(const PrinterBridge&) = delete;

  // ---- usb::Device ---------------------------------------------------------------------------
  void attached(usb::DeviceSignals& signals) override;
  void detached() override;
  usb::ControlResult control(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out_data) override;
  usb::InResult in(std::uint8_t endpoint, std::size_t max_packet) override;
  usb::Handshake out(std::uint8_t endpoint, std::span<const std::uint8_t> packet) override;
  void reset_endpoint(std::uint8_t endpoint) override;
  void transfer_cancelled(std::uint8_t endpoint) override;

  // ---- the cable -----------------------------------------------------------------------------
  // The printer at the cable's far end (null: nothing plugged in).  It must outlive its time there.
  void connect_printer(Printer* printer);
  Printer* printer() const { return printer_; }
  ParallelPort& port() { return port_; }

  // ---- state ---------------------------------------------------------------------------------
  const BridgeOptions& options() const { return options_; }
  std::uint8_t configuration() const { return configuration_; }
  std::uint8_t alternate_setting() const { return alternate_setting_; }
  bool halted(std::uint8_t endpoint) const;
  // The vendor and class requests answered since the last call, oldest first.
  std::vector<BridgeRequest> take_requests();
  const Sequencer& sequencer() const { return sequencer_; }
  std::span<const std::uint8_t> eeprom() const { return eeprom_; }

  // ---- misbehaviour --------------------------------------------------------------------------
  // The next plan.count transfers on the pipe (for Control: requests that `match`) fail that
  // way; count 0 clears it.  Short applies to what comes back to the host (IN pipes, IN
  // requests); on bulk OUT it throws std::invalid_argument.
  void fail_next(BridgePipe pipe, const FailurePlan& plan, RequestMatch match = {});
  // The bridge drops off the bus once `bytes` more bytes moved on the pipe (Control: at the next
  // request): that packet gets no answer, nor does anything after it, and on_vanish runs (the
  // machine unplugs the bridge there).
  void vanish_after(BridgePipe pipe, std::size_t bytes);
  void on_vanish(std::function<void()> callback) { on_vanish_ = std::move(callback); }
  bool vanished() const { return vanished_; }

 private:
  struct EndpointState {
    bool halted = false;
    bool waiting = false;  // the host was told NAK and waits to be told to try again
    FaultPlan faults{false};
    std::optional<std::size_t> vanish_after;
  };

  // ---- usb::StandardRequests ------------------------------------------------------------------
  usb::ControlResult get_descriptor(const USB_SETUP_PACKET& setup) const override;
  usb::ControlResult set_configuration(const USB_SETUP_PACKET& setup) override;
  usb::ControlResult set_interface(const USB_SETUP_PACKET& setup) override;
  std::uint8_t configuration_value() const override { return configuration_; }
  bool has_interface(std::uint16_t number) const override { return configuration_ != 0 && number == 0; }
  std::uint8_t alternate_setting(std::uint16_t) const override { return alternate_setting_; }
  bool* halt_flag(std::uint8_t endpoint) override;

  usb::ControlResult class_request(const USB_SETUP_PACKET& setup);
  usb::ControlResult get_device_id();
  usb::ControlResult vendor_request(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out_data);
  usb::ControlResult answer_request(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out_data);
  void soft_reset();

  EndpointState* endpoint_state(std::uint8_t endpoint);
  const EndpointState* endpoint_state(std::uint8_t endpoint) const;
  // Handshake that ends this packet instead of the bridge's answer, if any; `cut` receives a
  // shortened length.
  std::optional<usb::Handshake> refusal(std::uint8_t endpoint, EndpointState& state, std::optional<std::size_t>& cut);
  bool vanishing(EndpointState& state, std::size_t bytes);
  void vanish();
  void signal_ready(std::uint8_t endpoint);
  void signal_at(sim::VTime when, std::uint8_t endpoint);
  void interrupt_check();

  BridgeOptions options_;
  ParallelPort port_;
  Printer* printer_ = nullptr;
  usb::DeviceSignals* signals_ = nullptr;
  std::uint8_t configuration_ = 0;
  std::uint8_t alternate_setting_ = 0;
  std::array<EndpointState, 3> endpoints_{};  // bulk OUT, bulk IN, interrupt IN
  FaultPlan request_faults_{true};
  RequestMatch request_match_;
  bool vanish_at_next_request_ = false;
  bool vanished_ = false;
  std::function<void()> on_vanish_;
  std::optional<std::uint8_t> reported_status_;  // the status the interrupt pipe last reported
  std::vector<BridgeRequest> requests_;
  Sequencer sequencer_;
  std::array<std::uint8_t, kEepromSize> eeprom_{};
  std::vector<sim::WorkId> timers_;  // late answers waiting to tell the host
};

}  // namespace devices
