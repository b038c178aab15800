// The system's version and locale, and the version blocks of files.
#include "platform/win32/version_api.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/code_page.h"
#include "platform/win32/desktop.h"
#include "platform/win32/last_error.h"
#include "platform/win32/version_block.h"

namespace win32 {
namespace {

const SystemSettings& settings() {
  static const SystemSettings defaults;
  const Desktop* desktop = Program::current().services().desktop;
  return desktop == nullptr ? defaults : desktop->system;
}

// The file's bytes, or nullopt with ERROR_FILE_NOT_FOUND.
std::optional<std::vector<std::uint8_t>> read_file(LPCSTR file_name) {
  std::optional<std::vector<std::uint8_t>> bytes;
  if (file_name != nullptr && Program::current().services().desktop != nullptr) {
    DesktopProgram& program = current_program();
    if (const auto path = program.full_path(file_name)) bytes = program.desktop().drives.read(*path);
  }
  if (!bytes) SetLastError(ERROR_FILE_NOT_FOUND);
  return bytes;
}

// The file's version block, or nullopt with the error that says why there is none.
std::optional<std::vector<std::uint8_t>> version_block_of(LPCSTR file_name) {
  const std::optional<std::vector<std::uint8_t>> file = read_file(file_name);
  if (!file) return std::nullopt;
  const auto block = find_version_block(*file);
  if (!block) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(block->begin(), block->end());
}

}  // namespace
}  // namespace win32

DWORD GetVersion() {
  // The settings hold a version that parses.
  const win32::WindowsVersion version = win32::parse_windows_version(win32::settings().version).value_or(win32::WindowsVersion{});
  // The Windows 95 line (major 4) sets bit 31 above its build; Windows 95 with the USB supplement
  // writes "4.03" in VersionNumber but still reports 4.0.
  const bool windows_95_line = version.major < 5;
  const BYTE minor = windows_95_line && version.major == 4 && version.minor == 3 ? 0 : version.minor;
  const DWORD high = windows_95_line ? 0x8000u | version.build : version.build;
  return high << 16 | static_cast<DWORD>(minor) << 8 | version.major;
}

LCID GetSystemDefaultLCID() { return win32::settings().locale; }

UINT GetACP() { return win32::code_page_of(win32::settings().locale); }

DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  const auto block = win32::version_block_of(file_name);
  return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD, DWORD size, LPVOID data) {
  // Less than a node's lengths is no block a query could read.
  if (data == nullptr || size < 4) {
    SetLastError(data == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const auto block = win32::version_block_of(file_name);
  if (!block) return FALSE;
  const std::size_t copied = std::min<std::size_t>(size, block->size());
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::memcpy(bytes, block->data(), copied);
  // The copy's root states what was copied, so that VerQueryValueA, which has only the block,
  // never reads past the caller's buffer.
  bytes[0] = static_cast<std::uint8_t>(copied & 0xFF);
  bytes[1] = static_cast<std::uint8_t>((copied >> 8) & 0xFF);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length) {
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) return FALSE;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const std::size_t stated = bytes[0] | static_cast<std::size_t>(bytes[1]) << 8;
  const auto value = win32::query_version_value(std::span(bytes, stated), sub_block);
  if (!value) return FALSE;
  *buffer = const_cast<std::uint8_t*>(value->first);
  *length = value->second;
  return TRUE;
}
