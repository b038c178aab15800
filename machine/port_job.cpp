/*
 * Runs one print job as its own simulated program. The constructor starts a thread on run(), which
 * opens the device for overlapped I/O, sends the optional controls in order, then writes the data
 * chunk by chunk through write_chunk. write_chunk waits on one shared manual-reset event in slices
 * and calls record_stall for each slice that times out. The job thread fills result_ and stalls_,
 * which the caller reads while driving the scheduler, taking result() as complete only once
 * finished().
 */
#include "machine/port_job.h"

#include <algorithm>
#include <array>
#include <utility>

#include "machine/machine.h"
#include "platform/win32/program.h"
#include "platform/win32/windows.h"

namespace machine {
namespace {

constexpr const char* kProgramName = "PRINTJOB.EXE";
constexpr std::uint8_t kStatusRegister = 1;

}  // namespace

PortJob::PortJob(Machine& machine, std::vector<std::uint8_t> data, PortJobOptions options)
    : machine_(machine),
      data_(std::move(data)),
      options_(std::move(options)),
      program_(std::make_unique<win32::Program>(
          kProgramName, win32::SystemServices{.kernel = &machine.kernel(), .serial_stack = &machine.serial_stack(),
                                              .desktop = &machine.desktop()})) {
  // Started in the body, so every member run() touches is already initialized.
  thread_ = program_->start_thread("print job", [this] { run(); });
}

PortJob::~PortJob() = default;

bool PortJob::finished() const { return machine_.scheduler().finished(thread_); }

void PortJob::run() {
  result_.started = machine_.scheduler().now();
  const std::string path = "\\\\.\\" + options_.device;
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    result_.open_error = GetLastError();
    result_.status = program_->last_status();
    result_.ended = machine_.scheduler().now();
    return;
  }
  // With no controls, ready stays true. The first failing control skips all writing, yet the port
  // is still closed below.
  bool ready = true;
  for (PortControl& control : options_.first) {
    DWORD returned = 0;
    ready = DeviceIoControl(port, control.code, control.input.data(), static_cast<DWORD>(control.input.size()), nullptr,
                            0, &returned, nullptr) != FALSE;
    if (!ready) {
      result_.status = program_->last_status();
      break;
    }
  }
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::span<const std::uint8_t> job(data_);
  while (ready && result_.written < job.size()) {
    // With 10000 bytes and chunks of 4096 the writes offer 4096, 4096 and 1808 bytes.
    const std::size_t length = std::min<std::size_t>(options_.chunk, job.size() - result_.written);
    if (!write_chunk(port, event, job.subspan(static_cast<std::size_t>(result_.written), length))) break;
  }
  CloseHandle(event);
  CloseHandle(port);
  result_.ended = machine_.scheduler().now();
}

// One overlapped write, waited for in slices; false when the job cannot go on (the write failed,
// or took nothing).
bool PortJob::write_chunk(HANDLE port, HANDLE event, std::span<const std::uint8_t> chunk) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD bytes = 0;
  if (!WriteFile(port, chunk.data(), static_cast<DWORD>(chunk.size()), &bytes, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      result_.status = program_->last_status();
      return false;
    }
    while (WaitForSingleObject(event, options_.wait_slice_ms) == WAIT_TIMEOUT) record_stall(port);
    GetOverlappedResult(port, &overlapped, &bytes, FALSE);
  }
  // Read from the OVERLAPPED on both the immediate and the pending path.
  result_.status = static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal));
  result_.written += bytes;
  // A successful write of zero bytes also returns false, so the loop in run() cannot spin without
  // progress.
  return NT_SUCCESS(result_.status) && bytes > 0;
}

void PortJob::record_stall(HANDLE port) {
  std::array<std::uint8_t, 2> in{kStatusRegister, 0};
  std::array<std::uint8_t, 8> out{};
  DWORD returned = 0;
  PortStall stall;
  stall.written = result_.written;
  stall.at = machine_.scheduler().now();
  if (DeviceIoControl(port, kIoctlGet1284Register, in.data(), in.size(), out.data(), out.size(), &returned, nullptr) &&
      returned > 2) {
    stall.lines_read = true;
    stall.status = out[0];
    stall.ecr = out[2];
  }
  stalls_.push_back(stall);
}

}  // namespace machine
