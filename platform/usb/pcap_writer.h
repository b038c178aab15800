// Writes the bus's transfers as a capture in the USBPcap format (pcap link type 249), which
// standard USB protocol analyzers decode.  Each transfer appears as its submission and its
// completion, control transfers as their setup stage, their OUT data stage, and on completion
// their IN data stage or their status stage.  Timestamps come from the virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "platform/usb/transfer.h"

namespace usb {

inline constexpr std::uint32_t kLinkTypeUsbPcap = 249;

class PcapWriter : public TransferObserver {
 public:
  // Writes the file header at once.  `out` must stay open while the writer lives; the caller
  // checks it for write errors.
  explicit PcapWriter(std::ostream& out);

  // Records reach `out` whole, in pieces of about this size, or at flush(): an analyzer that
  // follows the file as it grows, or a run that is killed, never sees a record cut short.
  static constexpr std::size_t kPieceSize = 64 * 1024;
  // Hands the records written so far to `out` and flushes it.
  void flush();

  void transfer_submitted(const TransferEvent& event) override;
  void transfer_completed(const TransferEvent& event) override;

  std::uint64_t records() const { return records_; }

 private:
  enum class Stage : std::uint8_t { Setup = 0, Data = 1, Status = 2 };
  void write_record(const TransferEvent& event, std::optional<Stage> stage, std::span<const std::uint8_t> data);

  void deliver();

  std::ostream& out_;
  std::vector<char> pending_;  // whole records not yet handed to out_
  std::uint64_t records_ = 0;
};

}  // namespace usb
