// A port's jobs printing on a spooler thread: OpenPort, StartDocPort, WritePort chunk by chunk,
// EndDocPort, ClosePort.  A failure holds the job, with the document still started, until someone
// retries or cancels it.
#include <algorithm>

#include "platform/spooler/spooler_impl.h"
#include "platform/win32/windows.h"

namespace spooler {
namespace {

// A write that moved nothing (the printer busy, the transfer cancelled under it) is tried again
// after a pause that grows while nothing moves, so that a slow printer is not polled in a loop.
constexpr sim::VTime kFirstPause = sim::milliseconds(100);
constexpr sim::VTime kLongestPause = sim::seconds(2);

}  // namespace

void Spooler::Impl::print_port_jobs(const std::string& key) {
  for (;;) {
    Job* next = nullptr;
    for (const auto& [id, job] : jobs) {
      if (job->status.state == JobState::Queued && port_key(job->status.port) == key) {
        next = job.get();
        break;
      }
    }
    if (next == nullptr) break;
    run_job(*next);
  }
  busy_ports.erase(key);
  changes.notify();
}

void Spooler::Impl::run_job(Job& job) {
  set_state(job, JobState::Printing);
  for (;;) {
    std::optional<DWORD> failure;
    if (job.port == nullptr && !job.cancel_requested) {
      OpenDocument opened;
      failure = start_document(job.status.port, job.status.id, job.document_name, opened);
      if (!failure) {
        job.monitor = opened.monitor;
        job.port = opened.port;
      }
    }
    if (!failure && !job.cancel_requested) failure = write_document(job);
    if (!failure || job.cancel_requested) {
      close_job_document(job);
      set_state(job, job.cancel_requested ? JobState::Cancelled : JobState::Done);
      return;
    }
    set_state(job, JobState::Error, *failure);
    while (!job.retry_requested && !job.cancel_requested) changes.wait();
    job.retry_requested = false;
  }
}

std::optional<DWORD> Spooler::Impl::write_document(Job& job) {
  if (job.monitor->entries.pfnWritePort == nullptr) return ERROR_NOT_SUPPORTED;
  sim::VTime pause = kFirstPause;
  while (job.status.written < job.document.size() && !job.cancel_requested) {
    const std::size_t offset = job.status.written;
    const auto size = static_cast<DWORD>(std::min(job.chunk, job.document.size() - offset));
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    if (!job.monitor->entries.pfnWritePort(job.port, job.document.data() + offset, size, &written)) return GetLastError();
    // A monitor cannot have taken more than it was given.
    job.status.written += std::min(written, size);
    changes.notify();
    if (written == 0) {
      pause_between_retries(job, pause);
      pause = std::min(pause * 2, kLongestPause);
    } else {
      pause = kFirstPause;
    }
  }
  return std::nullopt;
}

void Spooler::Impl::pause_between_retries(Job& job, sim::VTime pause) {
  sim::Scheduler& scheduler = sim::Scheduler::current();
  const sim::VTime until = scheduler.now() + pause;
  while (scheduler.now() < until && !job.cancel_requested) changes.wait(until);
}

void Spooler::Impl::close_job_document(Job& job) {
  if (job.port == nullptr) return;
  while (job.borrowers > 0) changes.wait();
  end_document(OpenDocument{job.monitor, job.port});
  job.port = nullptr;
  job.monitor = nullptr;
}

}  // namespace spooler
