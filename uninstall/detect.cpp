// Which of the models are installed here: their setup information files, their driver instances,
// and whether the COM port window has anything to offer.
#include "platform/win32/file_api.h"
#include "uninstall/model_text.h"
#include "uninstall/registry_routines.h"
#include "uninstall/uninstall_state.h"

namespace uninstall::Uninstall {
namespace {

// A file of the folder with a line of the model's.  Files without lines are skipped.
bool InfHolds(const std::string& text) {
  const std::string folder = g.windows_directory + "\\INF\\OTHER\\";
  std::vector<std::string> files;
  ListFolder(folder.c_str(), &files);
  for (const std::string& file : files) {
    std::vector<std::string> lines;
    ReadFileLines((folder + file).c_str(), &lines);
    for (const std::string& line : lines) {
      if (IsModelText(line, text)) return true;
    }
  }
  return false;
}

}  // namespace

std::string ValueOutput(const std::vector<BYTE>& data, DWORD type) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) return ByteArrayToString(data);
  return "";
}

void find(forms::Form& me, const std::string& id, int n) {
  if (id.empty()) return;
  CheckBox(me, n).set_enabled(InfHolds(id));
}

// The instances of the class USB decide anew: each one with values that is not the model's
// disables the box, the first that is enables it and ends the walk.
void DebulCheck1(forms::Form& me, const std::string& driver_key, int n) {
  if (driver_key.empty()) return;
  std::string name;
  for (DWORD i = 0; SubkeyAt(kUsbClassKey, i, name); ++i) {
    const std::string path = std::string(kUsbClassKey) + "\\" + name;
    if (IsModelDriverInstance(path, driver_key)) {
      CheckBox(me, n).set_enabled(true);
      return;
    }
    std::string value;
    std::vector<BYTE> data;
    DWORD type = 0;
    if (ValueAt(path, 0, value, data, type)) CheckBox(me, n).set_enabled(false);
  }
}

void DebulCheck2(forms::Form& me, const std::string& driver_key, int n) {
  if (driver_key.empty()) return;
  std::string name;
  for (DWORD i = 0; SubkeyAt(kLptClassKey, i, name); ++i) {
    if (IsModelDriverInstance(std::string(kLptClassKey) + "\\" + name, driver_key)) {
      CheckBox(me, n).set_enabled(true);
      return;
    }
  }
}

void ComPortCheck(forms::Form& me) {
  std::string name;
  if (!SubkeyAt("Enum\\USB\\VID_0C9E&PID_0200", 0, name) && !SubkeyAt("Enum\\USB\\VID_0C9E&PID_0210", 0, name)) {
    me.control("Command3").set_enabled(false);
  }
  const std::string driver = g.windows_directory + "\\system\\krlusb.sys";
  if (!FileExists(driver.c_str())) return;
  // Read in pieces as ever, but searched as one text: a version mark across two pieces counts.
  std::vector<std::string> pieces;
  ReadFilePieces(driver.c_str(), 10, &pieces);
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  if (Contains(whole, "ver2.2a")) me.control("Command3").set_enabled(false);
}

}  // namespace uninstall::Uninstall
