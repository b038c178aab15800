// The uninstall window: its Load (the data file, the picture, the link, detection)
// and its buttons, label and picture.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/file_api.h"
#include "platform/win32/system_api.h"
#include "uninstall/designs.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_state.h"

namespace uninstall::Uninstall {

State g;

namespace {

constexpr int kFields = 32;
constexpr const char* kCheckBoxes[kModels] = {"Check1", "Check2", "Check3", "Check4",
                                              "Check5", "Check6", "Check7", "Check8"};

// "0", " 0 ", "0.0": a number that is zero.  Text that is no number does not turn the link off.
bool IsNumericZero(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' && value == 0.0;
}

// The link file of fields 6 and 7, embedded in OLE1: written to a temporary file of the program's
// own, so that no file of the user's is touched.
bool EmbedLink(const std::string& first, const std::string& second) {
  char folder[MAX_PATH];
  char file[MAX_PATH];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "lnk", 0, file) == 0) return false;
  const bool embedded = WriteTextFile(file, first + "\r\n" + second) && OlePackageFromFile(file, &g.link);
  DeleteFileA(file);
  return embedded;
}

void Form_Load(forms::Form& me) {
  g = State{};
  char windows[256];
  const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  std::vector<std::string> fields;
  if (length == 0 || length >= sizeof windows || !ReadFileFields("unins.dat", &fields) ||
      fields.size() < static_cast<std::size_t>(kFields)) {
    me.app().end();
    return;
  }
  g.windows_directory.assign(windows, length);
  me.control("Label2").set_text(fields[0]);
  for (int i = 0; i < 4; ++i) me.control("Label" + std::to_string(3 + i)).set_text(fields[1 + i]);
  for (int n = 1; n <= kModels; ++n) {
    Model& model = g.models[n - 1];
    model.caption = fields[8 + 3 * (n - 1)];
    model.id = fields[9 + 3 * (n - 1)];
    model.driver_key = fields[10 + 3 * (n - 1)];
    CheckBox(me, n).set_text(model.caption);
  }
  for (int k = 2; k <= kModels; ++k) {
    if (!g.models[k - 1].caption.empty()) continue;
    for (int hide = k; hide <= kModels; ++hide) CheckBox(me, hide).set_visible(false);
    break;
  }
  // A record without a model id is no model: nothing of it is shown, detected or removed.
  for (int n = 1; n <= kModels; ++n) {
    if (g.models[n - 1].id.empty()) CheckBox(me, n).set_visible(false);
  }

  if (FileExists("Brand.bmp")) {
    std::vector<BYTE> picture;
    ReadFileBytes("Brand.bmp", &picture);
    me.control("Picture1").load_picture(picture);  // a damaged picture leaves the box empty
  }
  if (!EmbedLink(fields[5], fields[6])) {
    me.app().end();
    return;
  }
  if (IsNumericZero(fields[7])) me.control("Picture1").set_enabled(false);

  for (int n = 1; n <= kModels; ++n) find(me, g.models[n - 1].id, n);
  for (int n = 1; n <= kModels; ++n) {
    if (g.models[n - 1].id.empty()) continue;
    DebulCheck1(me, g.models[n - 1].driver_key, n);
    DebulCheck2(me, g.models[n - 1].driver_key, n);
  }
  ComPortCheck(me);
}

void Form_Unload(forms::Form& me) { me.app().end(); }

// Go.
void Command1_Click(forms::Form& me) {
  bool any = false;
  for (int n = 1; n <= kModels; ++n) any = any || CheckBox(me, n).value() != 0;
  if (!any) {
    MessageBoxA(nullptr, "Please select a correct item!", "Error", MB_ICONHAND | MB_OK);
    return;
  }
  for (int n = 1; n <= kModels; ++n) readcheckbox(me, n);
  if (g.restart) Restart(me);
}

// Exit.
void Command2_Click(forms::Form& me) { me.app().end(); }

// Change COM Port: the COM port window opens, growing to its height.
void Command3_Click(forms::Form& me) {
  forms::Form& form1 = me.app().form("Form1");
  form1.load();
  for (int height = 0; height < 3840; height += 5) {
    form1.set_height(height);
    form1.set_width(6180);
    form1.set_visible(true);
  }
  me.hide();
}

// "BAY  MATE": the setup program of the driver disk.
void Label1_Click(forms::Form&) {
  if (!FileExists("a:\\BAYMATE.EXE") || WinExec("a:\\BAYMATE.EXE", SW_SHOWNORMAL) <= 31) {
    MessageBoxA(nullptr, "Please insert driver disk", "Error", MB_ICONEXCLAMATION | MB_OK);
  }
}

void Picture1_Click(forms::Form&) { OlePackageDoVerb(&g.link, 0); }

constexpr forms::Handler kHandlers[] = {
    {"", forms::Event::Load, Form_Load},
    {"", forms::Event::Unload, Form_Unload},
    {"Command1", forms::Event::Click, Command1_Click},
    {"Command2", forms::Event::Click, Command2_Click},
    {"Command3", forms::Event::Click, Command3_Click},
    {"Label1", forms::Event::Click, Label1_Click},
    {"Picture1", forms::Event::Click, Picture1_Click},
};

}  // namespace

forms::Control& CheckBox(forms::Form& me, int n) { return me.control(kCheckBoxes[n - 1]); }

}  // namespace uninstall::Uninstall

namespace uninstall {

const forms::FormModule Uninstall_Module = {&Uninstall_Design, Uninstall::kHandlers};

}  // namespace uninstall
