// Removing a model: its setup information files, device keys, driver instances and classes, the
// system's driver database, and the restart that finishes it.
#include "platform/win32/file_api.h"
#include "uninstall/model_text.h"
#include "uninstall/registry_routines.h"
#include "uninstall/uninstall_state.h"

namespace uninstall::Uninstall {

void readcheckbox(forms::Form& me, int n) {
  forms::Control& box = CheckBox(me, n);
  const Model& model = g.models[n - 1];
  if (box.value() == 0 || model.id.empty()) return;
  const std::string question = "   Device Model: " + model.caption + "\r\n\r\n        Are you sure?";
  if (MessageBoxA(nullptr, question.c_str(), "Uninstall driver", MB_ICONQUESTION | MB_OKCANCEL) != IDOK) {
    box.set_value(0);
    return;
  }
  Un(model.id);
  Re(model.id);
  Rep(model.driver_key, model.id);
  LptClassDel(model.id);
  Bin();
  box.set_enabled(false);
  box.set_value(0);
  g.restart = true;
  if (model.id == "0200") {
    // The model's printer-port function.
    Un("0C9E&PID_0300");
    Re("0C9E&PID_0300");
  }
}

void Un(const std::string& text) {
  const std::string folder = g.windows_directory + "\\INF\\OTHER\\";
  std::vector<std::string> files;
  ListFolder(folder.c_str(), &files);
  for (const std::string& file : files) {
    const std::string path = folder + file;
    std::vector<std::string> lines;
    ReadFileLines(path.c_str(), &lines);
    for (const std::string& line : lines) {
      if (IsModelText(line, text)) {
        DeleteFileA(path.c_str());
        break;
      }
    }
  }
}

void Re(const std::string& text) {
  for (const char* parent : {"Enum\\KRLMICE", "Enum\\KRLPORT", "Enum\\USB"}) {
    std::string name;
    // Deleting subkey i moves the next one down to i: the index stays after a deletion, and a
    // deletion that fails is passed over.
    for (DWORD i = 0; SubkeyAt(parent, i, name);) {
      if (!IsModelText(name, text) || !DeleteSubkey(parent, name)) ++i;
    }
  }
  for (const char* enumerator : {"KRLMICE", "KRLPORT"}) {
    std::string name;
    if (!SubkeyAt(std::string("Enum\\") + enumerator, 0, name)) DeleteSubkey("Enum", enumerator);
  }
}

void Rep(const std::string& driver_key, const std::string& id) {
  if (driver_key.empty()) return;
  std::string name;
  // Every matching driver instance goes; one that cannot be deleted is passed over.
  for (DWORD i = 0; SubkeyAt(kUsbClassKey, i, name);) {
    const bool model = !name.empty() && IsModelDriverInstance(std::string(kUsbClassKey) + "\\" + name, driver_key);
    if (!model || !DeleteSubkey(kUsbClassKey, name)) ++i;
  }
  if (id == "0200") DeleteSubkey(kClassKey, "USBPPC");
}

void LptClassDel(const std::string& id) {
  if (Contains(id, "0300")) DeleteSubkey(kClassKey, "USB2LPTPort");
}

void Bin() {
  for (const char* file : {"\\inf\\Drvdata.bin", "\\inf\\Drvidx.bin"}) {
    const std::string path = g.windows_directory + file;
    if (FileExists(path.c_str())) DeleteFileA(path.c_str());
  }
}

void Restart(forms::Form& me) {
  if (MessageBoxA(nullptr, "Do you want to restart Windows right now?", "Restart", MB_ICONQUESTION | MB_YESNO) ==
      IDYES) {
    ExitWindowsEx(EWX_REBOOT, 2);
  } else {
    me.app().end();
  }
}

}  // namespace uninstall::Uninstall
