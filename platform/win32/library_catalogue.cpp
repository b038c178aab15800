#include "platform/win32/library_catalogue.h"

#include <map>
#include <memory>
#include <string>

#include "platform/registry/key_path.h"

namespace win32 {
namespace {

// By folded file name.  Each image keeps its address for the life of the process, so a module's
// instance handle stays the same whichever program loads it (as a system library sits at the same
// address in every process).
std::map<std::string, std::unique_ptr<LIBRARY_IMAGE>>& catalogue() {
  static std::map<std::string, std::unique_ptr<LIBRARY_IMAGE>> images;
  return images;
}

}  // namespace

void register_library(const LIBRARY_IMAGE& image) {
  std::unique_ptr<LIBRARY_IMAGE>& entry = catalogue()[registry::fold(image.FileName)];
  if (entry == nullptr) {
    entry = std::make_unique<LIBRARY_IMAGE>(image);
  } else {
    *entry = image;
  }
}

const LIBRARY_IMAGE* find_library(std::string_view file_name) {
  auto it = catalogue().find(registry::fold(file_name));
  return it == catalogue().end() ? nullptr : it->second.get();
}

}  // namespace win32
