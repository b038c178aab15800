/*
 * Adds the library images of the port monitor and its installer to the process-wide catalogue.
 */
#include "machine/machine_libraries.h"

#include "monitor_installer/krlptrin_image.h"
#include "platform/win32/library_catalogue.h"
#include "port_monitor/krlptrmn_image.h"

namespace machine {

void register_libraries() {
  win32::register_library(krlptrmn::LibraryImage());
  win32::register_library(krlptrin::LibraryImage());
}

}  // namespace machine
