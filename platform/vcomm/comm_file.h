// A COM port as a Windows 98 application holds it: the handle CreateFile("COM5") gives, and the
// comm calls on it (ReadFile, WriteFile, SetCommState, WaitCommEvent, ...) carried out as the
// system's serial stack carries them out, on the port functions of the port driver.
//
// Reads, writes and event waits block the calling simulated thread on the scheduler, in virtual
// time.  The port's callbacks wake them (CN_RECEIVE when data arrived, CN_TRANSMIT when the
// transmit queue ran empty, CN_EVENT), and so do their time-outs.  Some things come with no
// callback, so a waiting thread also looks again now and then: every 50 ms for events (modem-line
// changes), every 100 ms for writes (room in the transmit queue before it has run empty).  A read
// sleeps until it is woken: that its adapter was unplugged, or a communication error that stops
// reads, is looked for every 100 ms without waking it (PortWaiters).
//
// The port driver's own read and write waits poll the clock in 1 ms slices; the time-outs in the
// port-data block are therefore left at 0, and the application's time-outs are kept and applied
// here.  WriteFile ends once its bytes are in the transmit queue (it waits only for room there).
// A read or write that reaches its time-out succeeds with the bytes it moved.
//
// A call on a closed handle fails with ERROR_INVALID_HANDLE; one on a port whose adapter was
// unplugged (or whose port object the port host deleted) with ERROR_DEVICE_NOT_CONNECTED.
//
// Every member must be called on a simulated thread at passive level, except release_wait().
// One thread at a time may read, one write and one wait for events; a second one is refused
// (ERROR_BUSY, and ERROR_INVALID_PARAMETER for a second WaitCommEvent, as Win32 does).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/vcomm/dcb_conversion.h"
#include "platform/vcomm/open_port.h"
#include "platform/vcomm/port_waiters.h"
#include "platform/vcomm/serial_stack.h"
#include "platform/vcomm/vcomm.h"
#include "platform/vcomm/win32_comm.h"
#include "platform/vmm/vmm.h"

namespace vcomm {

class CommFile {
 public:
  // The queue sizes a port gets at open, as SetupComm(4096, 4096) gives them.
  static constexpr ULONG kDefaultQueueSize = 4096;

  // CreateFile("COM5"), also "\\.\COM5" and in any letter case: opens through the serial stack,
  // gives the port its queues and installs the callbacks.  Null on failure with `error` set:
  // ERROR_FILE_NOT_FOUND for no such port (or one whose adapter is unplugged),
  // ERROR_ACCESS_DENIED when it is open already, ERROR_NOT_ENOUGH_MEMORY when the queues cannot
  // be made.
  static std::unique_ptr<CommFile> open(SerialStack& stack, std::string_view name, ULONG& error);
  // Closes when still open, and lets the threads in its calls leave them first.  Outside simulated
  // code (on the host thread between runs) it runs the close on a simulated thread of its own;
  // once the machine is gone there is nothing to close.
  ~CommFile();
  CommFile(const CommFile&) = delete;
  CommFile& operator=(const CommFile&) = delete;

  // CloseHandle: a read, write or event wait in progress ends with ERROR_INVALID_HANDLE.  A port
  // whose adapter was unplugged cannot be closed by its driver; the handle goes all the same.
  bool close();
  ULONG last_error() const { return last_error_; }  // GetLastError after a false result
  const std::string& name() const { return name_; }

  bool setup(ULONG rx_size, ULONG tx_size);                      // SetupComm
  bool get_state(_WIN32DCB& dcb);                                // GetCommState
  bool set_state(const _WIN32DCB& dcb);                          // SetCommState
  bool get_timeouts(_COMMTIMEOUTS& timeouts);                    // GetCommTimeouts
  bool set_timeouts(const _COMMTIMEOUTS& timeouts);              // SetCommTimeouts
  bool read(std::span<std::uint8_t> buffer, ULONG& count);       // ReadFile
  bool write(std::span<const std::uint8_t> data, ULONG& count);  // WriteFile
  // SetCommMask: events recorded before count no more.  Bits that are no Win32 event are refused.
  bool set_mask(ULONG mask);
  bool get_mask(ULONG& mask);  // GetCommMask
  // WaitCommEvent: blocks until an event in the mask is recorded; `events` holds those seen.
  bool wait_event(ULONG& events);
  // Ends a wait_event in progress (it returns true with events 0, as when another thread calls
  // SetCommMask).  Callable from anywhere: the host thread driving the machine (outside simulated
  // code), dispatch-level work, or another simulated thread.  A release with no wait in progress
  // makes the next wait_event return at once with 0.
  void release_wait();
  bool escape(ULONG function);                         // EscapeCommFunction (Win32 codes)
  bool set_break() { return escape(WIN32_SETBREAK); }  // SetCommBreak
  bool clear_break() { return escape(CLRBREAK); }      // ClearCommBreak
  bool modem_status(ULONG& status);                    // GetCommModemStatus (MS_* bits)
  // PurgeComm: the abort flags end a read or write in progress (ERROR_OPERATION_ABORTED), the
  // clear flags empty the queues.
  bool purge(ULONG flags);
  // ClearCommError (status may be null): the line errors since the last call (CE_*).
  bool clear_error(ULONG& errors, _COMSTAT* status);
  bool properties(_COMMPROP& properties);  // GetCommProperties
  bool transmit_char(char c);              // TransmitCommChar

 private:
  // The events the port records with the meaning Win32 gives their bits.  Above EV_RING the port's
  // bits mean other things (its line-state bit 0x0400 is Win32's EV_RX80FULL) and are never asked for.
  static constexpr ULONG kPortEvents = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_RING;

  CommFile(SerialStack& stack, OpenPort& port, std::string name, DEVNODE adapter);

  template <class... Params, class... Args>
  BOOL call(BOOL (*_PortFunctions::*slot)(_PORTDATA*, Params...), Args&&... args) {
    return port_->call(slot, std::forward<Args>(args)...);
  }
  bool fail(ULONG error) {
    last_error_ = error;
    return false;
  }
  // Fails with the Win32 form of the code the port function left, which the stack takes.
  bool fail_from_port();
  // The handle is open and its port still there; otherwise fails with ERROR_INVALID_HANDLE or
  // ERROR_DEVICE_NOT_CONNECTED.
  bool usable();
  bool lost();
  // Whether the waiting threads must look at the port although no callback came.
  bool waiters_must_look();
  // Setup and the callbacks it clears.
  bool give_queues(ULONG rx_size, ULONG tx_size);
  // With abort-on-error set in the line settings, a communication error stops reads and writes
  // until ClearCommError.
  bool comm_error_stops_io() const;
  ULONG transmit_room() const;

  SerialStack& stack_;
  OpenPort* port_;  // null once closed
  std::string name_;
  DEVNODE adapter_;  // the adapter's device node; 0 when the system does not say which it is
  bool lost_ = false;
  ULONG last_error_ = 0;
  _COMMTIMEOUTS timeouts_{};
  ULONG mask_ = 0;
  bool abort_on_error_ = false;
  bool release_pending_ = false;
  bool read_aborted_ = false;
  bool write_aborted_ = false;
  PortWaiters waiters_;
};

}  // namespace vcomm
