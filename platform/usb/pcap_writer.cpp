/*
 * Builds USBPcap capture records for the transfers the observer is told about and writes them to a
 * stream. Every multi-byte field is written least significant byte first by Bytes. Each record (a
 * pcap record header, USBPcap's packet header, then the payload) is assembled whole and appended
 * to pending_. pending_ goes to the stream in one write once it reaches kPieceSize, or at flush(),
 * so a write always ends on a record boundary.
 */
#include "platform/usb/pcap_writer.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace usb {

namespace {

// Counts the header's own fields: 2 (length) + 8 (id) + 4 (status) + 2 (function) + 1 (info) + 2
// (bus) + 2 (address) + 1 (endpoint) + 1 (type) + 4 (data length) = 27.
constexpr std::uint16_t kPacketHeaderLength = 27;  // one more for a control transfer's stage byte
constexpr std::uint8_t kInfoCompletion = 0x01;     // PDO to FDO: the request is coming back
// A record longer than this is cut to this many bytes in the file, while its header still gives
// the full length.
constexpr std::uint32_t kSnapLength = 65535;

// USBPcap's own numbering of transfer types.
std::uint8_t capture_type(TransferType type) {
  switch (type) {
    case TransferType::Isochronous: return 0;
    case TransferType::Interrupt: return 1;
    case TransferType::Control: return 2;
    case TransferType::Bulk: return 3;
  }
  // Reached only when `type` holds a value outside the enumeration.
  return 0xFF;
}

class Bytes {
 public:
  void u8(std::uint8_t v) { data_.push_back(v); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void append(std::span<const std::uint8_t> bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  const std::vector<std::uint8_t>& data() const { return data_; }
  void write_to(std::ostream& out) const {
    out.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
  }
  // Copies at most `length` bytes, so write_record can cap a packet at the snap length.
  void append_to(std::vector<char>& out, std::size_t length) const {
    const auto* bytes = reinterpret_cast<const char*>(data_.data());
    out.insert(out.end(), bytes, bytes + std::min(length, data_.size()));
  }

 private:
  // Least significant byte first: u16(0x0102) pushes 0x02, then 0x01.
  void put(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> data_;
};

}  // namespace

PcapWriter::PcapWriter(std::ostream& out) : out_(out) {
  Bytes header;
  header.u32(0xA1B2C3D4);  // microsecond timestamps, written in our byte order
  header.u16(2);
  header.u16(4);
  header.u32(0);  // time zone
  header.u32(0);  // accuracy
  header.u32(kSnapLength);
  header.u32(kLinkTypeUsbPcap);
  header.write_to(out_);
  out_.flush();
}

void PcapWriter::transfer_submitted(const TransferEvent& event) {
  if (event.type != TransferType::Control) {
    write_record(event, std::nullopt, event.data);
    return;
  }
  // A control submission is recorded as its 8-byte setup stage, then, for OUT only, a data-stage
  // record with the outgoing bytes; both records carry the same id.
  const auto* setup = reinterpret_cast<const std::uint8_t*>(&*event.setup);
  write_record(event, Stage::Setup, std::span(setup, sizeof(USB_SETUP_PACKET)));
  if (!event.in() && !event.data.empty()) write_record(event, Stage::Data, event.data);
}

void PcapWriter::transfer_completed(const TransferEvent& event) {
  // Only IN completions carry data; OUT data was already recorded at submission.
  const auto returned = event.in() ? event.data : std::span<const std::uint8_t>{};
  if (event.type != TransferType::Control) {
    write_record(event, std::nullopt, returned);
    return;
  }
  // A control completion is an IN data stage when bytes came back, otherwise a status stage with
  // no payload.
  write_record(event, returned.empty() ? Stage::Status : Stage::Data, returned);
}

void PcapWriter::write_record(const TransferEvent& event, std::optional<Stage> stage,
                              std::span<const std::uint8_t> data) {
  Bytes packet;
  packet.u16(static_cast<std::uint16_t>(kPacketHeaderLength + (stage ? 1 : 0)));
  packet.u64(event.id);
  // A submission always reports success, because its status is not known until completion.
  packet.u32(static_cast<std::uint32_t>(event.completion ? event.status : USBD_STATUS_SUCCESS));
  packet.u16(event.urb_function);
  packet.u8(event.completion ? kInfoCompletion : 0);
  packet.u16(1);  // the one bus
  packet.u16(event.address);
  packet.u8(event.endpoint);
  packet.u8(capture_type(event.type));
  packet.u32(static_cast<std::uint32_t>(data.size()));
  if (stage) packet.u8(static_cast<std::uint8_t>(*stage));
  packet.append(data);

  // Split into seconds and microseconds: 2,500,000 µs gives 2 and 500000.
  const auto microseconds = event.time / sim::kTicksPerMicrosecond;
  Bytes record;
  record.u32(static_cast<std::uint32_t>(microseconds / 1'000'000));
  record.u32(static_cast<std::uint32_t>(microseconds % 1'000'000));
  const auto length = static_cast<std::uint32_t>(packet.data().size());
  // The captured length is capped at the snap length; the original length stays whole.
  record.u32(std::min(length, kSnapLength));
  record.u32(length);
  record.append_to(pending_, record.data().size());
  packet.append_to(pending_, kSnapLength);
  ++records_;
  // The size is checked only after a whole record has been appended, so a piece can exceed
  // kPieceSize by up to one record.
  if (pending_.size() >= kPieceSize) deliver();
}

// One write of whole records into the stream's buffer, emptied by the previous flush: a stream
// passes on part of a write only when its buffer fills in the middle of it.
void PcapWriter::deliver() {
  out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
  out_.flush();
  pending_.clear();
}

void PcapWriter::flush() {
  if (!pending_.empty()) {
    deliver();
  } else {
    // Nothing is pending, but the stream is flushed anyway, so earlier writes still reach their
    // destination.
    out_.flush();
  }
}

}  // namespace usb
