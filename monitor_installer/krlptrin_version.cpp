// Windows 95 runs the USB printer port from OSR2.1 build 1214 on, or with a USB stack of that
// build.  Builds are compared as text, as the system's version strings are: "950" passes.
#include "monitor_installer/krlptrin.h"

namespace krlptrin {

namespace {

constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kUsbStack[] = "\\USBD.SYS";
constexpr char kProductVersion[] = "\\StringFileInfo\\040904E4\\ProductVersion";
constexpr char kFirstGoodBuild[] = "1214";
constexpr int kBuildAt = 5;  // the build follows "4.00." or "4.03."

// The build could not be told: the user decides.
DWORD WarnUnknownBuild() {
  return ShowMessage(MSG_OSR_UNSUPPORTED, WARNING_BOX) == IDCANCEL ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS;
}

bool BuildBelowFirstGood(LPCSTR version) { return lstrcmpiA(version + kBuildAt, kFirstGoodBuild) < 0; }

DWORD JudgeProductVersion(LPCVOID block) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block, kProductVersion, &value, &length) || value == nullptr) return WarnUnknownBuild();
  const auto* version = static_cast<LPCSTR>(value);
  if (lstrlenA(version) <= kBuildAt) return WarnUnknownBuild();  // no build after the version
  if (!BuildBelowFirstGood(version)) return ERROR_SUCCESS;
  ShowMessage(MSG_OSR_TOO_OLD, ERROR_BOX);
  return ERROR_NOT_SUPPORTED;
}

DWORD CheckUsbStackBuild() {
  char path[MAX_PATH + sizeof(kUsbStack)];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return WarnUnknownBuild();
  lstrcatA(path, kUsbStack);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return WarnUnknownBuild();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return WarnUnknownBuild();
  LPVOID data = GlobalLock(block);
  DWORD verdict = ERROR_SUCCESS;
  if (data == nullptr || !GetFileVersionInfoA(path, handle, size, data)) {
    verdict = WarnUnknownBuild();
  } else {
    verdict = JudgeProductVersion(data);
  }
  if (data != nullptr) GlobalUnlock(block);
  GlobalFree(block);
  return verdict;
}

}  // namespace

DWORD CheckWindows95Build() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return WarnUnknownBuild();
  }
  char version[16] = {};  // one byte more than is read: the text always ends
  DWORD type = 0;
  DWORD size = sizeof(version) - 1;
  const LONG read = RegQueryValueExA(key, "VersionNumber", nullptr, &type, reinterpret_cast<LPBYTE>(version), &size);
  DWORD verdict = ERROR_SUCCESS;
  if (read != ERROR_SUCCESS || type != REG_SZ) {
    verdict = WarnUnknownBuild();
  } else if (BuildBelowFirstGood(version)) {
    verdict = CheckUsbStackBuild();
  }
  RegCloseKey(key);
  return verdict;
}

}  // namespace krlptrin
