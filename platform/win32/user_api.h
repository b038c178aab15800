// The desktop calls of a program: message boxes, the restart, and the shell that starts programs
// and opens what a package object holds.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/user_types.h"

// ---- message boxes ---------------------------------------------------------------------------------
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x02;
inline constexpr UINT MB_YESNOCANCEL = 0x03;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_RETRYCANCEL = 0x05;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_TYPEMASK = 0x0F;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows the box and waits for the user's button; 0 when no box can be shown.  A null caption
// shows "Error".
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

// ---- restart ---------------------------------------------------------------------------------------
inline constexpr UINT EWX_LOGOFF = 0;
inline constexpr UINT EWX_SHUTDOWN = 1;
inline constexpr UINT EWX_REBOOT = 2;

// Asks the system to end the session: the calling program ends when its current event is over,
// then the machine restarts (EWX_REBOOT) or shuts down.  TRUE when the request was taken.
BOOL ExitWindowsEx(UINT flags, DWORD reserved);

// ---- the shell ---------------------------------------------------------------------------------------
inline constexpr UINT SW_HIDE = 0;
inline constexpr UINT SW_SHOWNORMAL = 1;

// Starts the program the command line names (its first word, a DOS path): above 31 on success,
// ERROR_FILE_NOT_FOUND (2) or ERROR_PATH_NOT_FOUND (3) when there is no such program.
UINT WinExec(LPCSTR command_line, UINT show);

// A file embedded as a package object: its name and its contents at the time it was embedded.
struct PACKAGEOBJECT {
  std::string file_name;
  std::vector<BYTE> contents;
};
// Embeds the file's contents; FALSE when the file cannot be read.
BOOL OlePackageFromFile(LPCSTR path, PACKAGEOBJECT* package);
// Performs a verb of the package: 0, its primary verb, opens what it holds with the shell (an
// Internet shortcut opens its "URL="); FALSE for an empty package or another verb.
BOOL OlePackageDoVerb(const PACKAGEOBJECT* package, LONG verb);
