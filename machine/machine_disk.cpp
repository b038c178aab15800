// The machine's disks: the package's setup, the floppy drive, and the system's driver database.
#include <algorithm>

#include "machine/machine_impl.h"
#include "machine/package.h"

namespace machine {

void Machine::Impl::rebuild_driver_database() {
  for (const char* file : kDriverDatabase) {
    if (!drives->file_exists(file)) drives->write(file, driver_database(*drives, file));
  }
}

win32::Drives& Machine::drives() { return *impl_->drives; }
win32::Desktop& Machine::desktop() { return *impl_->desktop; }

void Machine::install_package(const std::vector<std::string>& models) {
  std::vector<const PackageModel*> chosen;
  for (const std::string& id : models) {
    const PackageModel* model = find_model(id);
    if (model == nullptr) throw Refused("the package has no model " + id + " (its models: 0200, 0210, 0300)");
    if (std::find(chosen.begin(), chosen.end(), model) == chosen.end()) chosen.push_back(model);
  }
  machine::install_package(*impl_->drives, impl_->registry, chosen);
}

void Machine::insert_floppy() {
  win32::Drives& drives = *impl_->drives;
  drives.insert_floppy();
  // The package's driver disk: its setup program is always on it.
  if (!drives.file_exists(kFloppySetup) && !drives.write(kFloppySetup, driver_image("BAYMATE.EXE"))) {
    throw std::runtime_error("cannot write the driver disk's setup program");
  }
}

void Machine::eject_floppy() { impl_->drives->eject_floppy(); }

}  // namespace machine
