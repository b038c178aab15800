#include "app/cli/watched_transfer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "app/cli/progress_line.h"
#include "app/commands/machine_thread.h"
#include "app/commands/serial_ops.h"
#include "app/script/session.h"
#include "machine/machine.h"

namespace app {

// machine::run_transfer runs on the machine thread while a UsbTraffic observer tallies the bus. At
// each counted transfer, the lambda records the port's receive-queue count and optionally redraws
// the progress line. After the work returns, the wall-clock duration and each adapter's tallies
// are read. The observer is removed when `traffic` goes out of scope at return.
WatchedTransfer watched_transfer(Session& session, const vcomm::OpenPort& port, std::string_view near,
                                 std::string_view far, std::vector<std::uint8_t> out, std::vector<std::uint8_t> in,
                                 const machine::TransferOptions& options, std::ostream* progress) {
  machine::Machine& m = session.machine();
  const std::uint8_t near_address = find_serial(session, near).address;
  const std::uint8_t far_address = find_serial(session, far).address;
  // Progress follows the larger direction, and a tie counts as outward. Example: out of 1000 bytes
  // and in of 500 make the near adapter the sender and the far adapter the receiver. The progress
  // line then shows what the host sent to the near adapter against what the far adapter passed
  // back.
  const bool outward = out.size() >= in.size();
  const std::uint64_t total = std::max(out.size(), in.size());

  WatchedTransfer watched;
  UsbTraffic traffic(m.host_controller());
  std::optional<ProgressLine> line;
  if (progress != nullptr) line.emplace(*progress, total);
  const sim::VTime start = m.scheduler().now();
  const _PORTDATA* block = port.block();
  // The lambda captures locals by reference. It is only called while compute_on_machine runs,
  // before `traffic` and the other locals are destroyed.
  traffic.on_change([&] {
    // The queue is sampled only when a bulk transfer completes, so queue_peak is the highest count
    // seen at those moments.
    watched.queue_peak = std::max<std::size_t>(watched.queue_peak, block->QInCount);
    if (!line) return;
    const AdapterTraffic sender = traffic.of(outward ? near_address : far_address);
    const AdapterTraffic receiver = traffic.of(outward ? far_address : near_address);
    line->show(sender.to_adapter, receiver.from_adapter, m.scheduler().now() - start);
  });

  const sim::VTime limit =
      machine::transfer_time_limit(m, near, static_cast<std::size_t>(total), options) + sim::seconds(30);
  const auto wall_start = std::chrono::steady_clock::now();
  // The work holds its own handle on the port and its own data: a transfer that misses its limit
  // may still end later, while the machine shuts down.
  watched.result = compute_on_machine<machine::TransferResult>(
      session, "transfer",
      [&m, handle = port, near_name = std::string(near), out = std::move(out), in = std::move(in), options]() mutable {
        return machine::run_transfer(m, handle, near_name, std::move(out), in, options);
      },
      limit);
  watched.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  watched.near = traffic.of(near_address);
  watched.far = traffic.of(far_address);
  return watched;
}

}  // namespace app
