// The registry as a program reaches it: through handles on keys, with the system's results.
// Indices of RegEnumKeyA and RegEnumValueA count the subkeys and values as they are at the call,
// so deleting subkey i moves subkey i + 1 down to i.  RegDeleteKeyA deletes a key with everything
// below it, as Windows 98 does.  A predefined key needs no opening and no closing; every handle a
// call opens belongs to the calling program until RegCloseKey.
#pragma once

#include <cstdint>

#include "platform/vmm/vmm.h"  // REG_SZ, REG_BINARY and REG_DWORD, shared with the Configuration Manager
#include "platform/win32/user_types.h"

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005});

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Results: ERROR_SUCCESS; ERROR_FILE_NOT_FOUND (2) for a key or value that does not exist;
// ERROR_INVALID_HANDLE (6) for a handle the program does not hold; ERROR_MORE_DATA (234) when a
// name or the data does not fit (the sizes then tell what is needed); ERROR_NO_MORE_ITEMS (259) for
// an index past the end; ERROR_KEY_DELETED (1018) on a handle whose key was deleted;
// ERROR_INVALID_PARAMETER (87) for a missing argument.

// A null or empty subkey gives a new handle on `key` itself.
LONG RegOpenKeyA(HKEY key, LPCSTR subkey, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM desired, PHKEY result);
// Opens the subkey, creating it and its missing parents first.
LONG RegCreateKeyA(HKEY key, LPCSTR subkey, PHKEY result);
LONG RegCloseKey(HKEY key);
// Deletes the subkey with all its subkeys and values.
LONG RegDeleteKeyA(HKEY key, LPCSTR subkey);

// Subkey `index` (from 0): its name with the terminating zero in `name` (`name_size` characters).
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size);
// Value `index` (from 0).  `*name_size` goes in as the characters `name` holds and comes back as
// the name's length without the zero.  When the name does not fit: ERROR_MORE_DATA, with the
// type and the data's size (in `*data_size`) still told, so that a first call with an empty name
// buffer learns the size.  `data` may be null to learn the size; data larger than `*data_size`
// gives ERROR_MORE_DATA with the size needed.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);
// REG_SZ and REG_EXPAND_SZ store the text up to its first zero and the zero, whatever `size`
// says beyond it (a text without a zero in its `size` bytes gets one added); other types store
// `size` bytes.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
