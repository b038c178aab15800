#include "machine/serial_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "devices/serial_adapter/line.h"
#include "devices/serial_adapter/scripted_peer.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/far_host.h"
#include "machine/machine.h"
#include "platform/sim/splitmix.h"
#include "platform/vcomm/open_port.h"
#include "serial_driver/krlusb.h"
#include "serial_driver/vxdif.h"

namespace machine {
namespace {

// The transfer looks at the far end at least this often; more often when the line could bring
// the last bytes sooner, so that the time they arrived is known to the millisecond.
constexpr sim::VTime kLongestPoll = sim::milliseconds(100);
constexpr std::uint8_t kModemControlOn = 0x0B;  // DTR, RTS, OUT2
constexpr std::uint8_t kLineControlBreak = 0x40;
constexpr std::size_t kPacketBytes = 64;  // the most a bulk transfer of the pump carries

bool is_flow_character(std::uint8_t byte) { return byte == devices::kXon || byte == devices::kXoff; }

// Appends the data bytes of `bytes` (flow-control characters are the line's, not the stream's);
// true when there were any.
bool append_data(std::vector<std::uint8_t>& into, std::span<const std::uint8_t> bytes) {
  const std::size_t before = into.size();
  std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(into), [](std::uint8_t b) { return !is_flow_character(b); });
  return into.size() != before;
}

sim::Scheduler& scheduler() { return sim::Scheduler::current(); }
sim::VTime now() { return scheduler().now(); }

// ---- the far end of the line ----------------------------------------------------------------------

class FarEnd {
 public:
  virtual ~FarEnd() = default;
  virtual void send(std::span<const std::uint8_t> bytes) = 0;
  virtual std::vector<std::uint8_t> take_received() = 0;
  // Bytes given to send() that have not left yet.
  virtual std::size_t pending() const = 0;
  // Drops what is queued and not yet on its way.
  virtual void discard_pending() = 0;
  // Why the far end can no longer take part, if it cannot.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
  virtual void finish() {}
};

class PeerEnd final : public FarEnd {
 public:
  explicit PeerEnd(devices::ScriptedPeer& peer) : peer_(peer) {}
  void send(std::span<const std::uint8_t> bytes) override { peer_.send(bytes); }
  std::vector<std::uint8_t> take_received() override { return peer_.take_received(); }
  std::size_t pending() const override { return peer_.pending(); }
  void discard_pending() override { peer_.discard_pending(); }

 private:
  devices::ScriptedPeer& peer_;
};

class HostEnd final : public FarEnd {
 public:
  HostEnd(usb::HostController& host, const PluggedSerialAdapter& adapter)
      : host_(host, adapter.address), name_(adapter.name) {}
  FarHost& host() { return host_; }
  void send(std::span<const std::uint8_t> bytes) override { host_.send(bytes); }
  std::vector<std::uint8_t> take_received() override { return host_.take_received(); }
  std::size_t pending() const override { return host_.pending(); }
  void discard_pending() override {}  // a far host is new for each transfer
  std::optional<std::string> failure() const override {
    const auto status = host_.failure();
    if (!status) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(*status));
    return "a transfer on adapter '" + name_ + "' at the far end of the cable failed with USB status " + text;
  }
  void finish() override { host_.stop(); }

 private:
  FarHost host_;
  std::string name_;
};

// ---- the port's side -------------------------------------------------------------------------------

// What the port's two threads share with the transfer.  Shared ownership: a thread never outlives
// what it uses, even when the transfer itself is abandoned.
struct PortSide {
  PortSide(vcomm::OpenPort open_port, std::vector<std::uint8_t> bytes, std::size_t in_bytes,
           const TransferOptions& transfer_options, sim::VTime character, sim::VTime give_up)
      : port(std::move(open_port)), out(std::move(bytes)), expected(in_bytes), options(transfer_options),
        character_time(character), deadline(give_up) {}

  vcomm::OpenPort port;
  std::vector<std::uint8_t> out;
  const std::size_t expected;  // bytes the far end sends
  const TransferOptions options;
  const sim::VTime character_time;
  sim::VTime deadline;  // set again once the transfer starts

  bool stop = false;
  std::size_t written = 0;
  std::optional<sim::VTime> writer_done;
  std::vector<std::uint8_t> read;
  sim::VTime last_read = 0;
  sim::VTime stall_end = 0;
  ULONG errors = 0;
  std::exception_ptr failure;

  // The error a call handed back, as ClearError gives it out (and clears it).  A full transmit
  // queue is the writer's back-pressure, not a fault of the data path.
  void take_error() {
    LONG error = 0;
    _COMSTAT status{};
    port.call(&_PortFunctions::pPortClearError, &status, &error);
    errors |= static_cast<ULONG>(error) & ~CE_TXFULL;
  }

  // Time for `count` characters on the line, and never less than a millisecond.
  sim::VTime line_time(std::size_t count) const {
    const auto characters = static_cast<sim::VTime>(std::min<std::size_t>(count, 1U << 24));
    return std::max(sim::milliseconds(1), characters * character_time);
  }
  std::size_t still_expected() const { return expected - std::min(expected, read.size()); }

  // Writes like any client: it offers the next chunk and takes a shorter count (the queue, or
  // the part of the ring the pump is still sending from, was full) as the port asking it to wait.
  // Offering again also restarts a transmit pump the adapter held back.
  void write_all() {
    const _PORTDATA* block = port.block();
    while (written < out.size() && !stop && now() < deadline) {
      const std::size_t next = std::min(options.chunk, out.size() - written);
      ULONG count = 0;
      port.call(&_PortFunctions::pPortWrite, out.data() + written, static_cast<ULONG>(next), &count);
      written += count;
      if (count == next) continue;
      take_error();  // the short write's CE_TXFULL, or an error handed back instead of writing
      // A port that took part of the chunk paces the writer by what it took (below 2400 baud it
      // takes one byte a call).  One that took nothing is full: about as long as the line needs
      // to make room for the chunk, or to half empty a queue smaller than that, so that the pump
      // never runs dry while the writer sleeps.
      const std::size_t room = count > 0 ? count : std::min<std::size_t>(next, block->QOutSize / 2);
      scheduler().sleep_until(std::min(now() + line_time(room), deadline));
    }
    writer_done = now();
  }

  void read_all() {
    const _PORTDATA* block = port.block();
    std::vector<std::uint8_t> buffer(options.chunk);
    bool stalled = false;
    while (!stop) {
      ULONG count = 0;
      if (port.call(&_PortFunctions::pPortRead, buffer.data(), static_cast<ULONG>(buffer.size()), &count) == 0) {
        take_error();
        scheduler().sleep_for(sim::milliseconds(1));  // time passes whatever the port does
        continue;
      }
      if (count > 0 && append_data(read, std::span(buffer).first(count))) last_read = now();
      if (count > 0 && !stalled && options.read_stall > 0) {
        stalled = true;
        stall_end = now() + options.read_stall;
        scheduler().sleep_until(stall_end);
      } else if (options.read_pause > 0) {
        scheduler().sleep_for(options.read_pause);
      } else if (count < buffer.size()) {
        // The queue is empty: come back when about a chunk has arrived, well before it fills, or
        // when the last bytes can have arrived.
        // Never as long as the transfer waits for a quiet direction to end (at a slow line a
        // chunk takes seconds): the bytes would still lie in the queue when it gives up on them.
        const std::size_t awaited = still_expected() > 0 ? still_expected() : buffer.size();
        const sim::VTime pause = std::min(line_time(std::min<std::size_t>({buffer.size(), block->QInSize / 4, awaited})),
                                          std::max(options.idle_limit / 4, sim::milliseconds(1)));
        scheduler().sleep_until(std::min(now() + pause, std::max(deadline, now() + sim::milliseconds(1))));
      }
    }
  }
};

// Runs `body` on a fresh simulated thread; an exception it throws is kept for the transfer.
sim::ThreadId spawn(const std::shared_ptr<PortSide>& side, std::string name, void (PortSide::*body)()) {
  return scheduler().spawn(std::move(name), [side, body] {
    try {
      ((*side).*body)();
    } catch (const std::exception&) {
      if (!side->failure) side->failure = std::current_exception();
      side->stop = true;
    }
  });
}

// ---- checks -----------------------------------------------------------------------------------------

// The adapter the serial driver bound the port to, if any.
PluggedSerialAdapter* bound_adapter(Machine& machine, const _PORTDATA* block) {
  const krlusb::POURPORTDATA port = krlusb::pOurPort;
  if (port == nullptr || &port->m_pd != block || port->m_pDeviceObject == nullptr) return nullptr;
  const PDEVICE_OBJECT pdo = krlusb::NC_Extension(port->m_pDeviceObject)->PhysicalDeviceObject;
  for (PluggedSerialAdapter* adapter : machine.serial_adapters()) {
    if (adapter->pdo == pdo) return adapter;
  }
  return nullptr;
}

void check_port(Machine& machine, const vcomm::OpenPort& port, std::string_view name) {
  const PluggedSerialAdapter* bound = bound_adapter(machine, port.block());
  if (bound == nullptr) throw Refused("the port " + port.name() + " is not bound to an adapter");
  if (bound->name != name) {
    throw Refused("the port " + port.name() + " is on adapter '" + bound->name + "', not '" + std::string(name) + "'");
  }
  const _PORTDATA* block = port.block();
  if (krlusb::HaveRead == 0 || block->QInAddr == nullptr || block->QInSize == 0 || block->QOutAddr == nullptr ||
      block->QOutSize == 0) {
    throw Refused("the port " + port.name() + " has no queues yet (setup first)");
  }
}

std::unique_ptr<FarEnd> far_end(Machine& machine, std::string_view name, const devices::UartFirmware& near) {
  const std::string quoted = "'" + std::string(name) + "'";
  switch (machine.line_plug(name)) {
    case LinePlugKind::Peer:
      return std::make_unique<PeerEnd>(machine.line_peer(name));
    case LinePlugKind::NullModem: {
      PluggedSerialAdapter* partner = machine.null_modem_partner(name);
      if (partner == nullptr || !partner->started) {
        throw Refused("the adapter at the far end of " + quoted + "'s null-modem cable is not running");
      }
      if (Machine::uart(*partner) == nullptr) throw Refused("the far adapter does not run the UART firmware");
      auto end = std::make_unique<HostEnd>(machine.host_controller(), *partner);
      // The far end frames its characters as the near end does.
      const auto line_control = static_cast<std::uint8_t>(near.line_control() & ~kLineControlBreak);
      if (!end->host().set_uart(near.divisor(), line_control, kModemControlOn)) {
        throw Refused("adapter '" + partner->name + "' at the far end of the cable refused its line settings");
      }
      end->host().start();
      return end;
    }
    case LinePlugKind::Loopback:
      throw Refused(quoted + " has a loopback plug in its line (the far end must be its peer or a null-modem cable)");
    case LinePlugKind::None:
      break;
  }
  throw Refused("nothing is plugged into " + quoted + "'s line (the far end must be its peer or a null-modem cable)");
}

// The port's time-outs for a transfer: reads hand back what is there at once, writes do not wait.
constexpr _COMMTIMEOUTS kTransferTimeouts{0xFFFFFFFF, 0, 0, 0, 0};

}  // namespace

double TransferResult::out_rate() const {
  return out_time > 0 ? static_cast<double>(out.matched) * sim::kTicksPerSecond / static_cast<double>(out_time) : 0.0;
}

double TransferResult::in_rate() const {
  return in_time > 0 ? static_cast<double>(in.matched) * sim::kTicksPerSecond / static_cast<double>(in_time) : 0.0;
}

sim::VTime transfer_time_limit(Machine& machine, std::string_view adapter, std::size_t bytes,
                               const TransferOptions& options) {
  const PluggedSerialAdapter* plugged = machine.find_serial(adapter);
  const devices::UartFirmware* uart = plugged != nullptr ? Machine::uart(*plugged) : nullptr;
  const sim::VTime character = uart != nullptr ? devices::character_time(uart->format()) : 0;
  const auto chunks = static_cast<sim::VTime>(bytes / std::max<std::size_t>(options.chunk, 1) + 1);
  // Three times what the line needs, plus the reader's own pauses; a limit past any transfer a
  // script can ask for stands for none.
  constexpr sim::VTime kNoLimit = sim::seconds(std::int64_t{1} << 32);
  const auto product = [](sim::VTime a, sim::VTime b) {
    sim::VTime p = 0;
    return __builtin_mul_overflow(a, b, &p) || p > kNoLimit ? kNoLimit : p;
  };
  const sim::VTime limit = product(3 * static_cast<sim::VTime>(bytes), character) + product(chunks, options.read_pause) +
                           std::min(options.read_stall, kNoLimit) + std::min(options.idle_limit, kNoLimit) +
                           sim::seconds(10);
  return std::min(limit, kNoLimit);
}

namespace {

// The port's transmit side still holds something: bytes queued, or a transfer the pump has out
// (a purge leaves that one going, and one that failed is taken back to go again once its pipe is
// reset).
bool port_sending(const _PORTDATA* block) {
  const krlusb::POURPORTDATA port = krlusb::pOurPort;
  return block->QOutCount > 0 || (port != nullptr && &port->m_pd == block && port->OutPipeStop == 0);
}

// Whatever earlier commands left on its way is not the transfer's: the peer's queue, what the
// near adapter still sends or has still to hand over, what the far end heard, and the port's
// queues and errors.  A request that never answers can hold either side: the wait is bounded.
void start_clean(PortSide& side, FarEnd& far, const devices::UartFirmware& near) {
  far.discard_pending();
  side.port.call(&_PortFunctions::pPortPurge, PURGE_TRANSMIT);
  const sim::VTime character = devices::character_time(near.format());
  const sim::VTime settle = character + sim::milliseconds(4);  // the last character lands, the pumps go round
  const sim::VTime give_up = now() + static_cast<sim::VTime>(near.transmit_pending() + 2 * kPacketBytes) * character +
                             sim::seconds(1);
  const _PORTDATA* block = side.port.block();
  do {
    while (near.transmit_pending() > 0 && now() < give_up) scheduler().sleep_for(side.line_time(near.transmit_pending()));
    scheduler().sleep_for(settle);
  } while ((near.transmit_pending() > 0 || port_sending(block)) && now() < give_up);
  far.take_received();
  // The adapter hands over what it received before in the next frames: the purge drops it as it comes.
  do {
    side.port.call(&_PortFunctions::pPortPurge, PURGE_RECEIVE);
    scheduler().sleep_for(settle);
  } while (near.receive_pending() > 0 && now() < give_up);
  side.port.call(&_PortFunctions::pPortPurge, PURGE_RECEIVE);
  side.take_error();  // errors pending from before are not the transfer's either
  side.errors = 0;
}

// When the limit comes, the bytes still in the port's queue never left (the purge keeps them
// from leaving now: they are unsent), while a transfer the pump has out and what the adapter
// holds go on to the line and arrive late, not lost.  Hands back the bytes purged.
std::size_t land_what_is_on_its_way(PortSide& side, FarEnd& far, const devices::UartFirmware& near) {
  const _PORTDATA* block = side.port.block();
  const std::size_t queued = std::min<std::size_t>(block->QOutCount, side.written);
  side.port.call(&_PortFunctions::pPortPurge, PURGE_TRANSMIT);
  const sim::VTime character = devices::character_time(near.format());
  const sim::VTime give_up = now() + side.line_time(near.transmit_pending() + 2 * kPacketBytes) + sim::seconds(1);
  while ((near.transmit_pending() > 0 || port_sending(block)) && far.failure() == std::nullopt && now() < give_up) {
    scheduler().sleep_for(sim::milliseconds(1));
  }
  scheduler().sleep_for(character + sim::milliseconds(4));
  return queued;
}

}  // namespace

TransferResult run_transfer(Machine& machine, vcomm::OpenPort& port, std::string_view adapter,
                            std::vector<std::uint8_t> out, const std::vector<std::uint8_t>& in,
                            const TransferOptions& options) {
  if (options.chunk == 0) throw Refused("a transfer's chunk must be at least one byte");
  const devices::UartFirmware& near = machine.uart_of(adapter);
  check_port(machine, port, adapter);
  if (near.baud() == 0) throw Refused("the port's line has no baud rate yet (setcommstate first)");
  std::unique_ptr<FarEnd> far = far_end(machine, adapter, near);

  const sim::VTime limit = transfer_time_limit(machine, adapter, std::max(out.size(), in.size()), options);
  const std::size_t out_bytes = out.size();
  auto side = std::make_shared<PortSide>(port, std::move(out), in.size(), options, devices::character_time(near.format()),
                                         now() + limit);
  _PORTDATA* block = port.block();
  const _COMMTIMEOUTS caller_timeouts = block->COMMTO;
  block->COMMTO = kTransferTimeouts;
  start_clean(*side, *far, near);

  const sim::VTime start = now();
  side->deadline = start + limit;  // cleaning up after earlier commands is not the transfer's time
  const sim::ThreadId writer = spawn(side, "stream writer", &PortSide::write_all);
  const sim::ThreadId reader = spawn(side, "stream reader", &PortSide::read_all);
  far->send(in);

  std::vector<std::uint8_t> far_got;
  sim::VTime far_last = 0;
  std::optional<sim::VTime> far_done;
  std::optional<std::string> far_failure;
  const auto idle_since = [&](sim::VTime t) { return now() - t >= options.idle_limit; };
  for (;;) {
    if (append_data(far_got, far->take_received())) far_last = now();
    if (!far_done && far->pending() == 0) far_done = now();
    far_failure = far->failure();
    const bool out_complete = far_got.size() >= out_bytes;
    const bool in_complete = side->read.size() >= in.size();
    const bool out_over = out_complete || (side->writer_done && idle_since(std::max(far_last, *side->writer_done)));
    const bool in_over = in_complete || (far_done && now() >= side->stall_end &&
                                         idle_since(std::max({side->last_read, *far_done, side->stall_end})));
    if ((out_over && in_over) || side->failure || far_failure || now() >= side->deadline) break;
    // Until the first unfinished direction could be done.
    std::size_t awaited = out_complete ? SIZE_MAX : out_bytes - far_got.size();
    if (!in_complete) awaited = std::min(awaited, side->still_expected());
    scheduler().sleep_for(std::min(kLongestPoll, side->line_time(awaited)));
  }
  const sim::VTime end = now();
  const std::size_t far_unsent = std::min(far->pending(), in.size());
  side->stop = true;
  while (!scheduler().finished(writer) || !scheduler().finished(reader)) scheduler().sleep_for(sim::milliseconds(1));
  std::size_t queued_at_limit = 0;
  if (end >= side->deadline && !side->failure && !far_failure) {
    queued_at_limit = land_what_is_on_its_way(*side, *far, near);
    append_data(far_got, far->take_received());
  }
  far->finish();
  block->COMMTO = caller_timeouts;
  if (side->failure) std::rethrow_exception(side->failure);
  if (far_failure) throw Refused(*far_failure);

  // Bytes that never left their sender (the limit came first) are not the line's to lose.
  const std::size_t left_out = side->written - queued_at_limit;
  const auto sent_out = std::span(side->out).first(left_out);
  const auto sent_in = std::span(in).first(in.size() - far_unsent);
  TransferResult result;
  result.out = tally_stream(sent_out, far_got);
  result.in = tally_stream(sent_in, side->read);
  result.unsent = (side->out.size() - left_out) + far_unsent;
  result.out_time = far_last > 0 ? far_last - start : 0;
  result.in_time = side->last_read > 0 ? side->last_read - start : 0;
  const bool complete = far_got.size() >= out_bytes && side->read.size() >= in.size();
  result.elapsed = complete ? std::max(result.out_time, result.in_time) : end - start;
  result.errors = side->errors;
  result.far_received = std::move(far_got);
  return result;
}

std::vector<std::uint8_t> stream_bytes(std::uint64_t seed, std::size_t count) {
  sim::SplitMix64 random(seed);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count);
  while (bytes.size() < count) {
    std::uint64_t draw = random.next();
    for (int i = 0; i < 8 && bytes.size() < count; ++i, draw >>= 8) {
      const auto byte = static_cast<std::uint8_t>(draw);
      if (!is_flow_character(byte)) bytes.push_back(byte);
    }
  }
  return bytes;
}

sim::VTime stream_time_limit(Machine& machine, std::string_view adapter, const StreamOptions& options) {
  return transfer_time_limit(machine, adapter, options.bytes, options.transfer);
}

TransferResult run_stream(Machine& machine, vcomm::OpenPort& port, std::string_view adapter, const StreamOptions& options) {
  return run_transfer(machine, port, adapter, stream_bytes(options.seed, options.bytes),
                      stream_bytes(~options.seed, options.bytes), options.transfer);
}

}  // namespace machine
