// The stream command: the COM port's whole data path, both ways at once, lined up against what
// was sent (machine/serial_stream.h).
#include <cmath>
#include <cstdio>
#include <string>

#include "app/commands/commands.h"
#include "app/commands/names.h"
#include "app/commands/port_ops.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"
#include "machine/serial_stream.h"

namespace app {
namespace {

// Each way's bytes, their copies and what arrived are host memory: keep them to a size a test means.
constexpr std::uint64_t kMaxStreamBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kMaxChunk = kMaxDataBytes;

std::string seconds_text(sim::VTime t) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(t) / sim::kTicksPerSecond);
  return text;
}

std::string rate_text(double bytes_per_second) { return std::to_string(std::llround(bytes_per_second)); }

// The bytes the time limit kept from being sent show only when there are any.
std::string result_text(std::size_t bytes, const machine::TransferResult& r) {
  return "bytes=" + std::to_string(bytes) + " lost=" + std::to_string(r.lost()) + " corrupt=" +
         std::to_string(r.corrupt()) + (r.unsent > 0 ? " unsent=" + std::to_string(r.unsent) : "") +
         " seconds=" + seconds_text(r.elapsed) + " out=" + rate_text(r.out_rate()) + " in=" + rate_text(r.in_rate()) +
         " errors=" + hex(r.errors);
}

Action stream_command(Session& session, Arguments& args) {
  const std::string name = adapter_name(args);
  machine::StreamOptions options;
  const auto bytes = args.option("bytes");
  if (!bytes) throw ScriptError("missing bytes=N (the bytes to send each way)");
  options.bytes = parse_number(*bytes, kMaxStreamBytes);
  if (auto v = args.option("chunk")) {
    options.transfer.chunk = parse_number(*v, kMaxChunk);
    if (options.transfer.chunk == 0) throw ScriptError("a chunk needs at least one byte");
  }
  if (auto v = args.option("readpause")) options.transfer.read_pause = parse_duration(*v);
  if (auto v = args.option("readstall")) options.transfer.read_stall = parse_duration(*v);
  return [&session, name, options]() mutable {
    const PortHandle handle = opened_port(session, "stream");
    machine::Machine& m = session.machine();
    if (!m.serial_stack().is_open(handle.name)) throw ScriptError("stream needs an open port (" + handle.name + " is closed)");
    options.seed = session.random().next();
    // The stream ends on its own within its limit; the thread's limit only guards against a hang.
    const sim::VTime limit = machine::stream_time_limit(m, name, options) + sim::seconds(30);
    const auto result = compute_on_machine<machine::TransferResult>(session, "stream", [&m, handle, name, options] {
      vcomm::OpenPort port(handle.name, handle.block, handle.call);
      return machine::run_stream(m, port, name, options);
    }, limit);
    return result_text(options.bytes, result);
  };
}

}  // namespace

void add_stream_command(CommandTable& table) {
  table.add({"stream", "stream NAME bytes=N [chunk=N] [readpause=DURATION] [readstall=DURATION]", stream_command});
}

}  // namespace app
