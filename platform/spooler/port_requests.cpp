// ReadPort and GetPrinterDataFromPort when someone asks: a monitor answers them only on a port
// with a document started, so they go through the printing job's document, or one of their own.
#include <algorithm>
#include <functional>

#include "platform/spooler/spooler_impl.h"
#include "platform/win32/windows.h"

namespace spooler {
namespace {

// Runs `call` as the spooler's program on a document of the port; the reply says why not when
// there is none.
PortReply on_document(Spooler::Impl& m, std::string_view port, const std::function<PortReply(const OpenDocument&)>& call) {
  PortReply reply;
  // A request that comes after stopping is set reaches no monitor and starts no document.
  if (m.stopping) {
    reply.error = RPC_S_SERVER_UNAVAILABLE;
    return reply;
  }
  win32::Program::Attach attached(*m.program);
  // requests counts the calls in progress; the notify below lets waiters on changes see it fall
  // again.
  ++m.requests;
  Job* printing = nullptr;
  // When several jobs of the port hold an open document, the last one the map yields is used.
  for (const auto& [id, job] : m.jobs) {
    if (job->port != nullptr && port_key(job->status.port) == port_key(port)) printing = job.get();
  }
  if (printing != nullptr) {
    // While borrowers is above zero close_job_document keeps waiting, so the printing job cannot
    // end and close the document under the call; the notify below wakes it once the count falls.
    ++printing->borrowers;
    reply = call(OpenDocument{printing->monitor, printing->port});
    --printing->borrowers;
  } else {
    OpenDocument opened;
    // With no job printing, the request opens its own document as job 0 and ends it right after
    // the call.
    if (const auto failure = m.start_document(port, 0, "Port request", opened)) {
      reply.error = *failure;
    } else {
      reply = call(opened);
      m.end_document(opened);
    }
  }
  --m.requests;
  m.changes.notify();
  return reply;
}

PortReply unsupported() {
  PortReply reply;
  reply.error = ERROR_NOT_SUPPORTED;
  return reply;
}

}  // namespace

PortReply Spooler::read_port(std::string_view port, DWORD size) {
  return on_document(*impl_, port, [size](const OpenDocument& opened) {
    if (opened.monitor->entries.pfnReadPort == nullptr) return unsupported();
    std::vector<std::uint8_t> buffer(size);
    PortReply reply;
    SetLastError(ERROR_SUCCESS);
    reply.ok = opened.monitor->entries.pfnReadPort(opened.port, buffer.data(), size, &reply.count) != FALSE;
    reply.error = reply.ok ? ERROR_SUCCESS : GetLastError();
    // Trimmed to the count the monitor reports, clamped to the buffer: with size 16 and a reported
    // count of 20 the reply holds 16 bytes.
    buffer.resize(std::min<std::size_t>(reply.count, buffer.size()));
    reply.data = std::move(buffer);
    return reply;
  });
}

PortReply Spooler::printer_data(std::string_view port, DWORD control, std::vector<std::uint8_t> input, DWORD output_size) {
  // input is captured by reference; the call runs before on_document returns, while printer_data
  // still holds it.
  return on_document(*impl_, port, [control, &input, output_size](const OpenDocument& opened) {
    if (opened.monitor->entries.pfnGetPrinterDataFromPort == nullptr) return unsupported();
    std::vector<char> in(input.begin(), input.end());
    std::vector<char> out(output_size);
    PortReply reply;
    SetLastError(ERROR_SUCCESS);
    // Empty buffers reach the monitor as null pointers.
    reply.ok = opened.monitor->entries.pfnGetPrinterDataFromPort(opened.port, control, nullptr, in.empty() ? nullptr : in.data(),
                                                                 static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                                                                 output_size, &reply.count) != FALSE;
    reply.error = reply.ok ? ERROR_SUCCESS : GetLastError();
    const std::size_t shown = std::min<std::size_t>(reply.count, out.size());
    reply.data.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(shown));
    return reply;
  });
}

}  // namespace spooler
