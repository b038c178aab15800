// The spooler's state, shared by the files that each do one of its jobs: loading monitors
// (monitors.cpp), listing and deleting ports (port_list.cpp), print jobs (print_jobs.cpp,
// job_run.cpp) and monitor calls on request (port_requests.cpp).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/change_signal.h"
#include "platform/spooler/monitor_interface.h"
#include "platform/spooler/spooler.h"
#include "platform/win32/module_api.h"

namespace spooler {

struct LoadedMonitor {
  std::string name;
  std::string driver;         // the library's file name
  std::string registry_root;  // handed to InitializeMonitorEx, which may keep the pointer
  HMODULE module = nullptr;
  MONITOR entries{};
};

struct Job {
  JobStatus status;
  std::vector<std::uint8_t> document;
  std::size_t chunk = kDefaultChunk;
  std::string document_name;  // "Job N", as StartDocPort is told
  bool cancel_requested = false;
  bool retry_requested = false;
  // While the job has a document started on its port: the monitor and its port handle.
  LoadedMonitor* monitor = nullptr;
  HANDLE port = nullptr;
  // Monitor calls on request that use the job's document; it is not closed under them.
  unsigned borrowers = 0;
};

// A monitor's port with a document started on it, for the span of some monitor calls.
struct OpenDocument {
  LoadedMonitor* monitor = nullptr;
  HANDLE port = nullptr;
};

struct Spooler::Impl {
  win32::SystemServices services;
  std::unique_ptr<win32::Program> program;
  std::vector<std::unique_ptr<LoadedMonitor>> monitors;  // in load order; none goes before stop()
  std::map<unsigned, std::unique_ptr<Job>> jobs;
  unsigned jobs_submitted = 0;
  std::set<std::string> busy_ports;  // upper case: a worker thread prints that port's jobs
  unsigned requests = 0;             // monitor calls on request under way
  bool started = false;
  bool stopping = false;
  bool stopped = false;
  ChangeSignal changes;

  explicit Impl(win32::SystemServices system_services);

  // ---- monitors (monitors.cpp) --------------------------------------------------------------
  void load_registered_monitors();
  // Loads the library and has it initialise itself under its key; the monitor, or null with the
  // error (the key must exist first: the monitor keeps its ports below it).
  std::unique_ptr<LoadedMonitor> load_monitor(std::string_view name, std::string_view driver, DWORD& error);
  bool monitor_registered(std::string_view name) const;
  // The loaded monitors now: a monitor added while one of them is being called joins later.
  std::vector<LoadedMonitor*> monitor_snapshot() const;

  // ---- ports (port_list.cpp) ---------------------------------------------------------------
  std::vector<std::string> port_names(LoadedMonitor& monitor);
  LoadedMonitor* owner_of(std::string_view port);
  // OpenPort and StartDocPort (level 1, "RAW") and the spooler's time-outs; the error when one
  // of them failed (ERROR_UNKNOWN_PORT for a port no monitor lists or opens).
  std::optional<DWORD> start_document(std::string_view port, DWORD job_id, const std::string& document_name,
                                      OpenDocument& opened);
  void end_document(const OpenDocument& opened);

  // ---- jobs (job_run.cpp) --------------------------------------------------------------------
  Job* find_job(unsigned id) const;
  void print_port_jobs(const std::string& port_key);
  void run_job(Job& job);
  std::optional<DWORD> write_document(Job& job);
  void pause_between_retries(Job& job, sim::VTime pause);
  void close_job_document(Job& job);
  void set_state(Job& job, JobState state, DWORD error = 0);
};

// The port's name as the spooler compares it (monitors' port names ignore case).
std::string port_key(std::string_view port);

}  // namespace spooler
