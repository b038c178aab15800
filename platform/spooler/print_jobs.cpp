// Print jobs as programs and people see them: queued, looked at, waited for, retried, cancelled.
#include "platform/spooler/spooler_impl.h"

namespace spooler {
namespace {

// Done and Cancelled are final: cancel() refuses them and settled() counts them as ended.
bool ended(JobState state) { return state == JobState::Done || state == JobState::Cancelled; }

// Nothing more happens to the job unless someone acts: it has ended, or it is in error with no
// retry or cancel on its way.
bool settled(const Job& job) {
  // A job in error is settled only while neither flag is set, so wait() keeps waiting while a
  // retry or cancel is pending.
  if (job.status.state == JobState::Error) return !job.retry_requested && !job.cancel_requested;
  return ended(job.status.state);
}

}  // namespace

// The map keeps ownership; the pointer is null for an unknown id.
Job* Spooler::Impl::find_job(unsigned id) const {
  auto it = jobs.find(id);
  return it == jobs.end() ? nullptr : it->second.get();
}

// Every state change wakes whatever waits on changes, such as wait() and stop().
void Spooler::Impl::set_state(Job& job, JobState state, DWORD error) {
  job.status.state = state;
  job.status.error = error;
  changes.notify();
}

unsigned Spooler::submit(std::string port, std::vector<std::uint8_t> document, std::size_t chunk) {
  Impl& m = *impl_;
  auto job = std::make_unique<Job>();
  // Ids start at 1 and are never reused.
  const unsigned id = ++m.jobs_submitted;
  job->status.id = id;
  job->status.port = std::move(port);
  job->status.size = document.size();
  job->document = std::move(document);
  // A chunk of 0 becomes kDefaultChunk (4096).
  job->chunk = chunk == 0 ? kDefaultChunk : chunk;
  job->document_name = "Job " + std::to_string(id);
  // The key is taken before the job is moved into the map, because the local pointer is empty
  // after the move.
  const std::string key = port_key(job->status.port);
  m.jobs.emplace(id, std::move(job));
  // A job submitted during stop() is cancelled at once and gets no worker.
  if (m.stopping) {
    m.set_state(*m.find_job(id), JobState::Cancelled);
  } else if (m.busy_ports.insert(key).second) {
    // The insert succeeds only when the port has no worker yet ("lpt1" and "LPT1" share the key
    // "LPT1"); an existing worker picks the new job up.
    m.program->start_thread("spooler " + key, [&m, key] { m.print_port_jobs(key); });
  }
  return id;
}

std::optional<JobStatus> Spooler::job(unsigned id) const {
  const Job* job = impl_->find_job(id);
  if (job == nullptr) return std::nullopt;
  return job->status;
}

std::optional<JobStatus> Spooler::wait(unsigned id, sim::VTime limit) {
  Impl& m = *impl_;
  const Job* job = m.find_job(id);
  if (job == nullptr) return std::nullopt;
  sim::Scheduler& scheduler = sim::Scheduler::current();
  // The deadline is absolute; each wake can be for any job, so the loop checks again.
  const sim::VTime deadline = scheduler.now() + limit;
  while (!settled(*job) && scheduler.now() < deadline) m.changes.wait(deadline);
  return job->status;
}

bool Spooler::retry(unsigned id) {
  Job* job = impl_->find_job(id);
  // A job with a pending cancel cannot be retried.
  if (job == nullptr || job->status.state != JobState::Error || job->cancel_requested) return false;
  job->retry_requested = true;
  // The job is Printing at once, so wait() does not see it as settled in the meantime.
  impl_->set_state(*job, JobState::Printing);
  return true;
}

bool Spooler::cancel(unsigned id) {
  Job* job = impl_->find_job(id);
  if (job == nullptr || ended(job->status.state)) return false;
  job->cancel_requested = true;
  // Only a queued job ends here; otherwise the flag is set and the notify wakes the worker, which
  // ends the job.
  if (job->status.state == JobState::Queued) {
    impl_->set_state(*job, JobState::Cancelled);
  } else {
    impl_->changes.notify();
  }
  return true;
}

}  // namespace spooler
