// Files on devices as programs use them: CreateFileA on "\\.\NAME" (a kernel device through its
// "\DosDevices\" link, or a COM port through the serial stack), ReadFile, WriteFile,
// DeviceIoControl, overlapped I/O and its results, CancelIo.
#pragma once

#include "platform/win32/win32_types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// "\\.\NAME": the device the link "\DosDevices\NAME" names, opened with IRP_MJ_CREATE (its status
// decides; one file object per handle).  "COMn" or "\\.\COMn": the serial stack's port, when the
// machine has a serial stack and the port exists.  INVALID_HANDLE_VALUE on failure: no such
// device ERROR_FILE_NOT_FOUND, a refused create the mapped status.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// On a handle opened with FILE_FLAG_OVERLAPPED and an OVERLAPPED given: the event is reset and
// Internal set to STATUS_PENDING before the driver sees the request; at completion Internal is
// the status, InternalHigh the byte count, and the event is set.  A request still running
// returns FALSE with ERROR_IO_PENDING; one the driver refuses at once returns FALSE with the
// mapped error and signals nothing.  Without an OVERLAPPED (or on a handle opened without the
// flag) the call waits for the request.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
// ERROR_IO_INCOMPLETE (996) while the request runs and bWait is FALSE; with bWait it waits.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the requests outstanding on the handle; each completes with its own status (mostly
// ERROR_OPERATION_ABORTED).
BOOL CancelIo(HANDLE hFile);
