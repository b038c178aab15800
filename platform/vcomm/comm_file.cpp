// Opening and closing the port, its settings, and the comm calls that do not wait.
#include "platform/vcomm/comm_file.h"

#include <cctype>

#include "platform/vcomm/adapter_presence.h"
#include "platform/vcomm/comm_timeouts.h"
#include "platform/win32/error_table.h"

namespace vcomm {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Every field of the _DCB: the application's record says how the whole line is to be.
constexpr ULONG kAllFields = fBaudRate | fBitMask | fXonLim | fXoffLim | fByteSize | fbParity | fStopBits | fXonChar |
                             fXoffChar | fErrorChar | fEofChar | fEvtChar1 | fEvtChar2 | fRlsTimeout | fCtsTimeout |
                             fDsrTimeout | fTxDelay;
// Every event an application may ask for.
constexpr ULONG kWin32Events = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR |
                               EV_RING | EV_PERR | EV_RX80FULL | EV_EVENT1 | EV_EVENT2;
constexpr ULONG kModemLines = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;
constexpr ULONG kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// Line errors as ClearCommError reports them.  A full transmit queue is left out: only this file's
// writes meet one, and they wait for room instead of failing.  So is the 0x0600 the receive side
// leaves in dwLastError beside its CE_RXOVER: those are the parallel port's bits.
constexpr ULONG kLineErrors = CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK | CE_MODE;
// Where a close run from the host thread must be done by, and how long a closing thread sleeps
// while another one leaves its call.
constexpr sim::VTime kCloseLimit = sim::seconds(30);
constexpr sim::VTime kLeaveSlice = sim::milliseconds(1);

// "\\.\com5" -> "COM5": device names are not case-sensitive, the port driver's are.
std::string port_name_of(std::string_view name) {
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  std::string port(name);
  for (char& c : port) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return port;
}

}  // namespace

std::unique_ptr<CommFile> CommFile::open(SerialStack& stack, std::string_view name, ULONG& error) {
  const std::string port_name = port_name_of(name);
  // A port object may outlive its adapter; the system knows the adapter is gone before the port
  // driver does.
  const AdapterLookup adapter = find_adapter(port_name);
  if (adapter.numbered && adapter.node == 0) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  const SerialStack::OpenResult opened = stack.open(port_name);
  if (opened.port == nullptr) {
    error = win32::error_of_port_code(opened.error);
    return nullptr;
  }
  std::unique_ptr<CommFile> file(new CommFile(stack, *opened.port, port_name, adapter.node));
  if (!file->give_queues(kDefaultQueueSize, kDefaultQueueSize)) {
    error = file->last_error();
    file->close();
    return nullptr;
  }
  // Whether a communication error stops reads and writes is the application's choice (its
  // abort-on-error flag).  Left alone, the port driver would refuse every Read until the error was
  // cleared, and a Write would hand the error back in place of sending, losing it.
  file->call(&_PortFunctions::pPortEscapeFunction, IGNOREERRORONREADS, ULONG_PTR{0}, nullptr);
  error = ERROR_SUCCESS;
  return file;
}

CommFile::CommFile(SerialStack& stack, OpenPort& port, std::string name, DEVNODE adapter)
    : stack_(stack),
      port_(&port),
      name_(std::move(name)),
      adapter_(adapter),
      waiters_([this] { return waiters_must_look(); }) {}

// A thread still in a call of this file (woken by the close) leaves it before the file goes.
CommFile::~CommFile() {
  if (!sim::Scheduler::exists()) return;
  sim::Scheduler& scheduler = sim::Scheduler::current();
  if (scheduler.current_thread() != sim::kNoThread) {
    if (port_ != nullptr) close();
    while (waiters_.anyone()) scheduler.sleep_for(kLeaveSlice);
  } else if (scheduler.irql() == sim::Irql::Passive && (port_ != nullptr || waiters_.anyone())) {
    const sim::ThreadId closer = scheduler.spawn("close " + name_, [this] {
      if (port_ != nullptr) close();
    });
    scheduler.run_while_not([&] { return scheduler.finished(closer) && !waiters_.anyone(); },
                            scheduler.now() + kCloseLimit);
  }
}

bool CommFile::close() {
  if (port_ == nullptr) return fail(ERROR_INVALID_HANDLE);
  OpenPort* port = std::exchange(port_, nullptr);
  waiters_.wake_all();
  // A port the stack no longer holds went with its port object.
  if (stack_.open_port(name_) == port) stack_.close(*port);
  return true;
}

bool CommFile::fail_from_port() {
  LONG code = 0;
  {
    // The code is taken, so that ClearError, which hands it out with the communication errors,
    // never mistakes it for some of them.
    sim::InterruptsOff off;
    code = std::exchange(port_->block()->dwLastError, 0);
  }
  return fail(win32::error_of_port_code(code));
}

bool CommFile::lost() {
  if (!lost_) lost_ = stack_.open_port(name_) != port_ || (adapter_ != 0 && !adapter_present(adapter_));
  return lost_;
}

bool CommFile::waiters_must_look() { return port_ == nullptr || lost() || comm_error_stops_io(); }

bool CommFile::usable() {
  if (port_ == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (lost()) return fail(ERROR_DEVICE_NOT_CONNECTED);
  return true;
}

bool CommFile::give_queues(ULONG rx_size, ULONG tx_size) {
  // Setup fails without a code: its buffers could not be had.
  if (call(&_PortFunctions::pPortSetup, nullptr, rx_size, nullptr, tx_size) == 0) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Setup forgets the callbacks.  Any trigger turns the receive callback on; a transmit trigger of 0
  // re-arms the transmit callback at every write.
  call(&_PortFunctions::pPortSetReadCallBack, ULONG{1}, &PortWaiters::notify, waiters_.reference());
  call(&_PortFunctions::pPortSetWriteCallBack, ULONG{0}, &PortWaiters::notify, waiters_.reference());
  call(&_PortFunctions::pPortEnableNotification, &PortWaiters::notify, waiters_.reference());
  return true;
}

bool CommFile::comm_error_stops_io() const {
  return abort_on_error_ && (port_->block()->dwCommError & kLineErrors) != 0;
}

ULONG CommFile::transmit_room() const {
  const _PORTDATA* block = port_->block();
  return block->QOutSize - block->QOutCount;
}

bool CommFile::setup(ULONG rx_size, ULONG tx_size) { return usable() && give_queues(rx_size, tx_size); }

bool CommFile::get_state(_WIN32DCB& dcb) {
  if (!usable()) return false;
  _DCB line{};
  if (call(&_PortFunctions::pPortGetCommState, &line) == 0) return fail_from_port();
  dcb = win32_dcb(line);
  return true;
}

bool CommFile::set_state(const _WIN32DCB& dcb) {
  if (!usable()) return false;
  // A record of its own: the port driver writes its XON and XOFF limits into the one it is given.
  _DCB line = ring0_dcb(dcb);
  if (call(&_PortFunctions::pPortSetCommState, &line, kAllFields) == 0) return fail_from_port();
  abort_on_error_ = dcb.ffAbortOnError != 0;
  return true;
}

bool CommFile::get_timeouts(_COMMTIMEOUTS& timeouts) {
  if (!usable()) return false;
  timeouts = timeouts_;
  return true;
}

bool CommFile::set_timeouts(const _COMMTIMEOUTS& timeouts) {
  if (!usable()) return false;
  if (!timeouts_valid(timeouts)) return fail(ERROR_INVALID_PARAMETER);
  timeouts_ = timeouts;
  return true;
}

bool CommFile::set_mask(ULONG mask) {
  if (!usable()) return false;
  if ((mask & ~kWin32Events) != 0) return fail(ERROR_INVALID_PARAMETER);
  call(&_PortFunctions::pPortSetEventMask, mask & kPortEvents, nullptr);
  // Events recorded before count no more: the application asks what happens from now on.
  ULONG recorded = 0;
  call(&_PortFunctions::pPortGetEventMask, ~ULONG{0}, &recorded);
  mask_ = mask;
  if (waiters_.busy(Waiting::Event)) release_wait();
  return true;
}

bool CommFile::get_mask(ULONG& mask) {
  if (!usable()) return false;
  mask = mask_;
  return true;
}

void CommFile::release_wait() {
  release_pending_ = true;
  waiters_.wake(Waiting::Event);
}

bool CommFile::escape(ULONG function) {
  if (!usable()) return false;
  ULONG code = function;
  if (function == WIN32_SETBREAK) code = SETBREAK;
  if (function == CLRBREAK) code = CLEARBREAK;
  UCHAR peeked = 0;  // where an escape that hands back a byte puts it
  if (call(&_PortFunctions::pPortEscapeFunction, code, ULONG_PTR{0}, &peeked) == 0) return fail_from_port();
  return true;
}

bool CommFile::modem_status(ULONG& status) {
  if (!usable()) return false;
  ULONG msr = 0;
  if (call(&_PortFunctions::pPortGetModemStatus, &msr) == 0) return fail_from_port();
  status = msr & kModemLines;
  return true;
}

bool CommFile::purge(ULONG flags) {
  if (!usable()) return false;
  if ((flags & ~kPurgeFlags) != 0) return fail(ERROR_INVALID_PARAMETER);
  if ((flags & PURGE_TXABORT) != 0 && waiters_.busy(Waiting::Write)) {
    write_aborted_ = true;
    waiters_.wake(Waiting::Write);
  }
  if ((flags & PURGE_RXABORT) != 0 && waiters_.busy(Waiting::Read)) {
    read_aborted_ = true;
    waiters_.wake(Waiting::Read);
  }
  if ((flags & PURGE_TXCLEAR) != 0) call(&_PortFunctions::pPortPurge, PURGE_TRANSMIT);
  if ((flags & PURGE_RXCLEAR) != 0) call(&_PortFunctions::pPortPurge, PURGE_RECEIVE);
  return true;
}

bool CommFile::clear_error(ULONG& errors, _COMSTAT* status) {
  errors = 0;
  if (!usable()) return false;
  LONG taken = 0;
  _COMSTAT queues{};
  call(&_PortFunctions::pPortClearError, status != nullptr ? &queues : nullptr, &taken);
  errors = static_cast<ULONG>(taken) & kLineErrors;
  if (status != nullptr) *status = queues;
  return true;
}

bool CommFile::properties(_COMMPROP& properties) {
  if (!usable()) return false;
  _COMMPROP offered{};
  if (call(&_PortFunctions::pPortGetProperties, &offered) == 0) return fail_from_port();
  properties = offered;
  return true;
}

bool CommFile::transmit_char(char c) {
  if (!usable()) return false;
  if (call(&_PortFunctions::pPortTransmitChar, c) == 0) return fail_from_port();
  return true;
}

}  // namespace vcomm
