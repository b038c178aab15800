// LoadStringA: a library's string in the system's ANSI code page.
#include <cstring>

#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module_table.h"
#include "platform/win32/version_api.h"

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const win32::Module* module = win32::held_module(instance);
  if (module == nullptr) return 0;
  const LIBRARY_IMAGE& image = *module->image;
  for (std::size_t i = 0; i < image.StringCount; ++i) {
    if (image.Strings[i].Id != id) continue;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t copied = 0;
    // Whole characters only: a double-byte character that does not fit stays out.
    for (const std::string& character : win32::ansi_characters(image.Strings[i].Text, GetACP())) {
      if (copied + character.size() > room) break;
      std::memcpy(buffer + copied, character.data(), character.size());
      copied += character.size();
    }
    buffer[copied] = '\0';
    return static_cast<int>(copied);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}
