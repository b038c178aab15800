// The spooler's life: it starts at boot, and stops at shutdown and before a restart.
#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "platform/spooler/spooler_impl.h"
#include "platform/win32/desktop.h"
#include "platform/win32/windows.h"

namespace spooler {
namespace {

// The spooler each running machine has, by its kernel: how a program's AddMonitorA finds it.
// There is one machine per process at a time, but a machine that restarts replaces its spooler.
std::map<const kernel::Kernel*, Spooler*>& running_spoolers() {
  static std::map<const kernel::Kernel*, Spooler*> spoolers;
  return spoolers;
}

// Long enough for a monitor's longest write (its stall limits) to come back.
constexpr sim::VTime kStopLimit = sim::seconds(120);

// The monitors keep their ports (records, events, descriptions) for the spooler's lifetime, by
// design: what they still hold when the spooler's process ends is the system's to take back, as
// it does for every process that exits, and not a leak of the program's.
void write_off(win32::Ledger& ledger) {
  for (const auto& [kind, count] : ledger.holdings()) {
    for (std::size_t i = 0; i < count; ++i) ledger.closed(kind);
  }
}

}  // namespace

std::string_view state_name(JobState state) {
  switch (state) {
    case JobState::Queued: return "queued";
    case JobState::Printing: return "printing";
    case JobState::Done: return "done";
    case JobState::Error: return "error";
    case JobState::Cancelled: return "cancelled";
  }
  return "?";
}

std::string port_key(std::string_view port) {
  std::string key(port);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return key;
}

Spooler::Impl::Impl(win32::SystemServices system_services)
    : services(system_services), program(std::make_unique<win32::Program>(kProgramName, system_services)) {
  if (services.desktop == nullptr) throw std::logic_error("the spooler needs the machine's registry and drives");
}

Spooler::Spooler(win32::SystemServices services) : impl_(std::make_unique<Impl>(services)) {}

Spooler::~Spooler() {
  if (!impl_->started || impl_->stopped || !sim::Scheduler::exists()) return;
  sim::Scheduler& scheduler = sim::Scheduler::current();
  if (scheduler.current_thread() != sim::kNoThread) {
    stop();
  } else {
    scheduler.run_thread("stop spooler", [this] { stop(); }, scheduler.now() + kStopLimit + sim::seconds(10));
  }
}

void Spooler::start() {
  Impl& m = *impl_;
  if (m.started) return;
  m.started = true;
  m.services.desktop->registry.create_key(std::string("HKEY_LOCAL_MACHINE\\") + kMonitorsKey);
  m.services.desktop->registry.create_key(std::string("HKEY_LOCAL_MACHINE\\") + kPortsKey);
  running_spoolers()[m.services.kernel] = this;
  win32::Program::Attach attached(*m.program);
  m.load_registered_monitors();
}

void Spooler::stop() {
  Impl& m = *impl_;
  if (!m.started || m.stopping) return;
  m.stopping = true;
  auto& spoolers = running_spoolers();
  if (auto it = spoolers.find(m.services.kernel); it != spoolers.end() && it->second == this) spoolers.erase(it);

  for (auto& [id, job] : m.jobs) {
    if (job->status.state == JobState::Queued) m.set_state(*job, JobState::Cancelled);
    job->cancel_requested = true;
  }
  m.changes.notify();
  sim::Scheduler& scheduler = sim::Scheduler::current();
  const sim::VTime deadline = scheduler.now() + kStopLimit;
  while ((!m.busy_ports.empty() || m.requests > 0) && scheduler.now() < deadline) m.changes.wait(deadline);

  {
    win32::Program::Attach attached(*m.program);
    for (auto it = m.monitors.rbegin(); it != m.monitors.rend(); ++it) FreeLibrary((*it)->module);
    m.monitors.clear();
    write_off(m.program->ledger());
    m.program->end();
  }
  m.stopped = true;
}

bool Spooler::running() const { return impl_->started && !impl_->stopping; }

Spooler* Spooler::of(const kernel::Kernel* kernel) {
  auto& spoolers = running_spoolers();
  auto it = spoolers.find(kernel);
  return it == spoolers.end() ? nullptr : it->second;
}

win32::Program& Spooler::program() { return *impl_->program; }

std::vector<std::string> Spooler::monitors() const {
  std::vector<std::string> names;
  for (const auto& monitor : impl_->monitors) names.push_back(monitor->name);
  return names;
}

}  // namespace spooler
