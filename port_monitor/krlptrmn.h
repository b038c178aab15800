// KRLPTRMN, the print spooler's port monitor for the printer ports of KRLPTR: one port per
// printer device, print jobs moved with overlapped writes, stall limits and the printer's status
// lines turned into the errors the spooler shows.
#pragma once

#include "platform/spooler/monitor_interface.h"
#include "platform/spooler/winspool.h"
#include "platform/win32/windows.h"

namespace krlptrmn {

// ---- the port record ---------------------------------------------------------------------------
inline constexpr DWORD PORT_RECORD_MARKER = 0x4F50;
inline constexpr DWORD PORT_VALID = 0x01;
inline constexpr DWORD PORT_DOC_STARTED = 0x02;
inline constexpr DWORD PORT_DEVICE_PRESENT = 0x20;

// One per port, in one LocalAlloc block with the name's characters after it.
struct PortRecord {
  DWORD Marker;
  DWORD RecordSize;
  PortRecord* Next;
  LPSTR Name;
  LPSTR Description;
  LPSTR ConnectedDescription;
  DWORD Flags;
  HANDLE DeviceHandle;
  DWORD JobId;
  DWORD LongStallTimeout;
  DWORD ShortStallTimeout;
  DWORD WriteWaitSlice;
  DWORD ReadWait;
  DWORD StallStart;
  DWORD StallRunning;  // StallStart holds a tick count (0 is a tick count like any other)
  DWORD ReadBusy;
  DWORD WriteBusy;
  DWORD OpenCount;  // OpenPort calls not yet matched by ClosePort
  CRITICAL_SECTION PortLock;
  OVERLAPPED WriteOverlapped;
  OVERLAPPED ReadOverlapped;
};

inline constexpr DWORD LONG_STALL_TIMEOUT = 45000;
inline constexpr DWORD SHORT_STALL_TIMEOUT = 15000;
inline constexpr DWORD WRITE_WAIT_SLICE = 3000;
inline constexpr DWORD READ_WAIT = 1500;

// ---- string table ------------------------------------------------------------------------------
inline constexpr UINT IDS_CONTROL_DEVICE = 1;
inline constexpr UINT IDS_PORT_KEY_PREFIX = 2;
inline constexpr UINT IDS_MONITOR_NAME = 3;
// Offsets from the language base.
inline constexpr UINT IDS_UNKNOWN_PRINTER = 0;
inline constexpr UINT IDS_NOT_CONNECTED = 1;
inline constexpr UINT IDS_CONNECTED = 2;
inline constexpr int NAME_CHARS = 64;
inline constexpr int TEXT_CHARS = 256;

// ---- the driver's I/O-control codes ------------------------------------------------------------
inline constexpr DWORD IOCTL_GET_ADV_DEVICE_INSTANCES = 0x221404;
inline constexpr DWORD IOCTL_GET_INTERNAL_DEVICE_ID = 0x22142C;
inline constexpr DWORD IOCTL_RESET_PIPE = 0x221438;
inline constexpr DWORD IOCTL_CANCEL_PIPE_REQUEST = 0x22143C;
inline constexpr DWORD IOCTL_GET_DEVICE_ID = 0x221804;
inline constexpr DWORD IOCTL_SOFT_RESET = 0x22180C;
inline constexpr DWORD IOCTL_GET_1284_REGISTER = 0x221C04;
inline constexpr DWORD IOCTL_SET_1284_REGISTER = 0x221C08;
inline constexpr DWORD IOCTL_1284_TERMINATE = 0x220038;
inline constexpr DWORD IOCTL_ISSUE_CMD = 0x220050;

inline constexpr BYTE WRITE_PIPE = 0;
inline constexpr BYTE READ_PIPE = 1;

// The device list: an 8-byte header {count, total length}, then 136-byte records.
inline constexpr DWORD DEVICE_LIST_HEADER = 8;
inline constexpr DWORD DEVICE_RECORD_SIZE = 136;
inline constexpr DWORD DEVICE_RECORD_NAME = 8;
inline constexpr DWORD DEVICE_LIST_GUESS = 1440;

// Printer status lines.
inline constexpr BYTE STATUS_NFAULT = 0x08;
inline constexpr BYTE STATUS_SELECT = 0x10;
inline constexpr BYTE STATUS_PERROR = 0x20;
inline constexpr BYTE STATUS_FIFO_MODE = 0xDF;
inline constexpr BYTE ECR_FIFO_MODES = 0x60;

// GetPrinterDataFromPort controls.
inline constexpr DWORD CONTROL_RESET = 7;
inline constexpr DWORD CONTROL_DEVICE_ID = 17;
inline constexpr DWORD CONTROL_READY_CHECK = 1280;

// ---- globals -----------------------------------------------------------------------------------
extern HINSTANCE ModuleInstance;
extern PortRecord* PortList;
extern CRITICAL_SECTION MonitorLock;
extern LPSTR RegistryRoot;

// ---- entry -------------------------------------------------------------------------------------
BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
BOOL InitializeMonitorEx(LPSTR registryRoot, LPMONITOR monitor);
void LoadTimeState();

// ---- port list (krlptrmn_ports.cpp, krlptrmn_refresh.cpp) ---------------------------------------
UINT GetLanguageBase();
PortRecord* FindPort(LPCSTR name);
PortRecord* CreatePortEntry(LPCSTR name, LPCSTR description);
BOOL DeletePortEntry(LPCSTR name);
BOOL SetPortDescription(PortRecord* port, LPCSTR text);
LPSTR DuplicateString(LPCSTR text);
void FreeString(LPSTR text);
void RefreshPortList();

// ---- spooler entries -----------------------------------------------------------------------------
BOOL EnumPorts(LPSTR serverName, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned);
BOOL OpenPort(LPSTR portName, LPHANDLE handle);
BOOL DeletePort(LPSTR serverName, HWND window, LPSTR portName);
BOOL StartDocPort(HANDLE port, LPSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
BOOL WritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
BOOL ReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
BOOL EndDocPort(HANDLE port);
BOOL ClosePort(HANDLE port);
BOOL GetPrinterDataFromPort(HANDLE port, DWORD controlId, LPSTR valueName, LPSTR inBuffer, DWORD inSize,
                            LPSTR outBuffer, DWORD outSize, LPDWORD returned);
BOOL SetPortTimeOuts(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);

// ---- port I/O helpers (krlptrmn_device.cpp) -------------------------------------------------------
void CloseDeviceHandle(PortRecord* port);
// Cancel or reset of one pipe: the driver's answer.
BOOL PipeRequest(PortRecord* port, DWORD code, BYTE pipe);
// Reads the bridge's register block: status byte and extended control register; FALSE when the
// driver returned too little.
BOOL ReadPrinterLines(PortRecord* port, BYTE reg, BYTE* status, BYTE* ecr);
// Waits until a transfer the driver was told to cancel has ended, so that its buffer is free.
void AwaitCancelledTransfer(OVERLAPPED* overlapped);
BOOL StallElapsed(PortRecord* port, DWORD limit);
// Busy, paper or fault lines that say the printer cannot take data now.
BOOL StatusNotReady(BYTE status);
DWORD StatusToError(BYTE status);

}  // namespace krlptrmn
