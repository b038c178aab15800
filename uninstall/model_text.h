// Which lines, names and driver keys belong to a model of the package.  The searches are
// case-sensitive substring tests, as the program has always made them; what belongs to the
// package must also hold its vendor id, so that another vendor's file or key that happens to
// hold the same digits is left alone, and an empty model id belongs to nothing.
#pragma once

#include <string>

namespace uninstall {

inline constexpr const char* kVendorId = "0C9E";

bool Contains(const std::string& text, const std::string& part);
bool ContainsNoCase(const std::string& text, const std::string& part);
// A line of a setup information file, or a device key's name, of the model `text` names (a model
// id, or "0C9E&PID_0300"): it holds both `text` and the vendor id, without regard to case.
bool IsModelText(const std::string& line, const std::string& text);
// A driver-instance key of the model: a value holding the driver key, and one holding the vendor
// id (the values read as ValueOutput reads them).  `path` is below HKEY_LOCAL_MACHINE.
bool IsModelDriverInstance(const std::string& path, const std::string& driver_key);

}  // namespace uninstall
