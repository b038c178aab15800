#include "machine/machine_libraries.h"

#include <string>

#include "monitor_installer/krlptrin_image.h"
#include "platform/win32/desktop.h"
#include "platform/win32/drives.h"
#include "platform/win32/library_catalogue.h"
#include "port_monitor/krlptrmn_image.h"

namespace machine {

namespace {

// What the file holds beyond its image: a header and a line that names it.
std::string library_file(const LIBRARY_IMAGE& image) {
  std::string bytes = "MZ";
  bytes.resize(64, '\0');
  return bytes + "BayMate " + image.FileName + '\0';
}

}  // namespace

void prepare_libraries(win32::Drives& drives) {
  for (const LIBRARY_IMAGE* image : {&krlptrmn::LibraryImage(), &krlptrin::LibraryImage()}) {
    win32::register_library(*image);
    const std::string path = std::string(win32::kSystemDirectory) + "\\" + image->FileName;
    if (!drives.file_exists(path)) drives.write(path, library_file(*image));
  }
}

}  // namespace machine
