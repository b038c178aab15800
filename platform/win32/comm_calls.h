// The comm calls of a program on a COM handle (CreateFileA("COM5")), carried out by the serial
// stack's comm file.  On any other handle they fail with ERROR_INVALID_HANDLE.
#pragma once

#include "platform/vcomm/vcomm.h"
#include "platform/vcomm/win32_comm.h"
#include "platform/win32/win32_types.h"

using DCB = _WIN32DCB;
using COMMTIMEOUTS = _COMMTIMEOUTS;
using COMSTAT = _COMSTAT;
using COMMPROP = _COMMPROP;

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL GetCommState(HANDLE hFile, DCB* lpDCB);
BOOL SetCommState(HANDLE hFile, DCB* lpDCB);
BOOL GetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts);
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask);
BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped);  // waits; no overlapped form
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat);
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat);
BOOL GetCommProperties(HANDLE hFile, COMMPROP* lpCommProp);
BOOL TransmitCommChar(HANDLE hFile, char cChar);
