// The Win32 error codes that GetLastError hands to programs, and the ones the system's calls return.
#pragma once

#include "platform/kernel/wdm.h"

// Returned by the port monitor when it may not succeed; the registry helpers compare
// RegCreateKeyA's result against it.
inline constexpr ULONG ERROR_SUCCESS = 0;
inline constexpr ULONG ERROR_INVALID_FUNCTION = 1;
inline constexpr ULONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr ULONG ERROR_PATH_NOT_FOUND = 3;
// Set for the printer when the status lines report an error and the paper-out line is clear.
inline constexpr ULONG ERROR_ACCESS_DENIED = 5;
// StartDocPort sets this when the port record has lost PORT_VALID.
inline constexpr ULONG ERROR_INVALID_HANDLE = 6;
inline constexpr ULONG ERROR_NOT_ENOUGH_MEMORY = 8;
// StatusToError's answer for the busy and not-ready line patterns, and ReadyCheck's answer after
// two not-ready reads in a row.
inline constexpr ULONG ERROR_NOT_READY = 21;
inline constexpr ULONG ERROR_CRC = 23;
inline constexpr ULONG ERROR_OUT_OF_PAPER = 28;
inline constexpr ULONG ERROR_GEN_FAILURE = 31;
inline constexpr ULONG ERROR_SHARING_VIOLATION = 32;
inline constexpr ULONG ERROR_NOT_SUPPORTED = 50;
inline constexpr ULONG ERROR_INVALID_PARAMETER = 87;
// StatusToError maps a clear nFault line to this code.
inline constexpr ULONG ERROR_SEM_TIMEOUT = 121;
inline constexpr ULONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr ULONG ERROR_INVALID_NAME = 123;
// EnumPorts sets this for any level above 2.
inline constexpr ULONG ERROR_INVALID_LEVEL = 124;
inline constexpr ULONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr ULONG ERROR_PROC_NOT_FOUND = 127;
inline constexpr ULONG ERROR_NOT_LOCKED = 158;
// DeletePortEntry sets this while the spooler still has the port open or a document is running on
// it.
inline constexpr ULONG ERROR_BUSY = 170;
inline constexpr ULONG ERROR_ALREADY_EXISTS = 183;
// StatusToError's answer when only the paper-error line is set.
inline constexpr ULONG ERROR_MORE_DATA = 234;
// StatusToError maps a set Select line with no other error to this code.
inline constexpr ULONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr ULONG ERROR_MR_MID_NOT_FOUND = 317;  // "no message for this code": a status the table does not know
inline constexpr ULONG ERROR_OPERATION_ABORTED = 995;
inline constexpr ULONG ERROR_IO_INCOMPLETE = 996;
inline constexpr ULONG ERROR_IO_PENDING = 997;
inline constexpr ULONG ERROR_KEY_DELETED = 1018;
inline constexpr ULONG ERROR_DLL_INIT_FAILED = 1114;
inline constexpr ULONG ERROR_IO_DEVICE = 1117;
inline constexpr ULONG ERROR_COUNTER_TIMEOUT = 1121;
inline constexpr ULONG ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr ULONG ERROR_NO_SYSTEM_RESOURCES = 1450;
// DeletePortEntry sets this for a name that has no record.
inline constexpr ULONG ERROR_DEVICE_REMOVED = 1617;
// DeletePortEntry sets this while the record carries PORT_DEVICE_PRESENT.
inline constexpr ULONG ERROR_UNKNOWN_PORT = 1796;
inline constexpr ULONG ERROR_INVALID_PRINTER_COMMAND = 1803;
inline constexpr ULONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr ULONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr ULONG ERROR_PRINT_MONITOR_ALREADY_INSTALLED = 3006;
