/*
 * Builds the system files a machine's drive carries and writes them there. Each file is an image
 * made by image(); the USB driver's image also carries a version block built from a version
 * string. write_system_files only adds files that are missing, so a USBD.SYS already placed by
 * set_usbd_version stays as it is, while set_usbd_version always overwrites or removes it. Any
 * failed write throws runtime_error naming the path.
 */
#include "machine/system_files.h"

#include <stdexcept>

#include "platform/win32/version_block.h"

namespace machine {
namespace {

// An executable image: its header, a line of text, `resources` on a 4-byte boundary, and the
// rest of the image (code the machine never runs).
std::string image(std::string_view text, std::string_view resources) {
  std::string bytes = "MZ";
  bytes.resize(64, '\0');
  bytes += text;
  bytes += '\0';
  // Rounds the length up to a multiple of 4 so the resources start aligned; for example, 64 header
  // bytes plus a 5-byte text and its terminator give 70, which becomes 72.
  bytes.resize((bytes.size() + 3) & ~std::size_t{3}, '\0');
  bytes += resources;
  // Fills with a fixed byte pattern until the image is 4096 bytes; an image already that long gets
  // nothing added.
  for (std::size_t i = bytes.size(); i < 4096; ++i) bytes += static_cast<char>((i * 53 + 7) & 0x7F);
  return bytes;
}

std::string usbd_image(std::string_view version) {
  // The version string fills both FileVersion and ProductVersion.
  const std::string block = win32::build_version_block(
      version, {{"CompanyName", "Microsoft Corporation"},
                {"FileDescription", "USBD - Universal Serial Bus Driver"},
                {"FileVersion", std::string(version)},
                {"InternalName", "USBD.SYS"},
                {"LegalCopyright", "Copyright (C) Microsoft Corp. 1981-1998"},
                {"OriginalFilename", "USBD.SYS"},
                {"ProductName", "Microsoft(R) Windows(R) Operating System"},
                {"ProductVersion", std::string(version)}});
  return image("Universal Serial Bus Driver", block);
}

void write(win32::Drives& drives, const char* path, std::string_view bytes) {
  if (!drives.write(path, bytes)) throw std::runtime_error(std::string("cannot write ") + path + " on the machine's drive");
}

}  // namespace

void write_system_files(win32::Drives& drives) {
  drives.make_folder("C:\\WINDOWS\\SYSTEM");
  if (!drives.file_exists(kUsbdFile)) write(drives, kUsbdFile, usbd_image(kDefaultUsbdVersion));
  if (!drives.file_exists(kMonitorFile)) write(drives, kMonitorFile, image("BayMate KRLPTRMN.DLL port monitor", {}));
  if (!drives.file_exists(kInstallerFile)) {
    write(drives, kInstallerFile, image("BayMate KRLPTRIN.DLL port monitor installer", {}));
  }
}

void set_usbd_version(win32::Drives& drives, const std::optional<std::string>& product_version) {
  if (!product_version) {
    // With no version, the driver file is taken away instead of written.
    drives.remove(kUsbdFile);
    return;
  }
  // Overwrites any existing USBD.SYS, unlike write_system_files.
  write(drives, kUsbdFile, usbd_image(*product_version));
}

}  // namespace machine
