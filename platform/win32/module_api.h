// Libraries ("DLLs") and their resources.  A library is one of our code libraries described by a
// LIBRARY_IMAGE and registered under its file name (win32/library_catalogue.h); loading it needs
// that file on the machine's drive, as on the system.
#pragma once

#include <cstddef>

#include "platform/win32/win32_types.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
// An export's address; the caller casts it to the export's own type.
using FARPROC = void (*)();

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

using DLL_ENTRY_POINT = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

struct LIBRARY_EXPORT {
  LPCSTR Name;
  FARPROC Address;
};

// One string of the library's string table.  Text is UTF-8 as the resource compiler reads the
// source; LoadStringA hands it out in the system's ANSI code page (932 on a Japanese system).
struct STRING_RESOURCE {
  UINT Id;
  LPCSTR Text;
};

// What the system finds in a library's file.
struct LIBRARY_IMAGE {
  LPCSTR FileName;                  // "KRLPTRMN.DLL"
  DLL_ENTRY_POINT EntryPoint;       // called with DLL_PROCESS_ATTACH at load, DETACH at unload
  void (*LoadTimeState)();          // returns the library's globals to their state in a fresh image
  const LIBRARY_EXPORT* Exports;
  std::size_t ExportCount;
  const STRING_RESOURCE* Strings;
  std::size_t StringCount;
};

// Loads the library once per program (later loads count up): a plain file name is looked for in
// C:\WINDOWS\SYSTEM, a path where it says.  Null with ERROR_MOD_NOT_FOUND (126) when no such file
// or no registered image, or ERROR_DLL_INIT_FAILED (1114) when its entry point refuses the attach.
HMODULE LoadLibraryA(LPCSTR file_name);
// Counts down; at 0 the entry point sees DLL_PROCESS_DETACH and the module is gone.
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND (127) for a name the library does not export.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Copies string `id` of the module's table, at most `size` - 1 bytes, never splitting a
// double-byte character, and a terminating zero; returns the bytes copied without the zero
// (0 and an empty buffer when there is no such string).
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
