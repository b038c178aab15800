// The uninstall window's state and routines (the form "Uninstall").
#pragma once

#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/win32/user_api.h"
#include "platform/win32/user_types.h"

namespace uninstall::Uninstall {

inline constexpr int kModels = 8;
inline constexpr const char* kClassKey = "System\\CurrentControlSet\\Services\\Class";
inline constexpr const char* kUsbClassKey = "System\\CurrentControlSet\\Services\\Class\\USB";
inline constexpr const char* kLptClassKey = "System\\CurrentControlSet\\Services\\Class\\USB2LPTPort";

// The model records of unins.dat, entry n - 1 for check box n.
struct Model {
  std::string caption;
  std::string id;
  std::string driver_key;
};

// The form's state, set by its Load.
struct State {
  Model models[kModels];
  std::string windows_directory;
  bool restart = false;  // the text flag "1": a model has been removed
  PACKAGEOBJECT link;    // what OLE1 holds
};
extern State g;

forms::Control& CheckBox(forms::Form& me, int n);  // n from 1

// Registry: the data of a string value as text (with its terminating zero), "" for other types.
std::string ValueOutput(const std::vector<BYTE>& data, DWORD type);

// Detection (Load).
void find(forms::Form& me, const std::string& id, int n);
void DebulCheck1(forms::Form& me, const std::string& driver_key, int n);
void DebulCheck2(forms::Form& me, const std::string& driver_key, int n);
void ComPortCheck(forms::Form& me);

// Removal (Go).
void readcheckbox(forms::Form& me, int n);
void Un(const std::string& text);
void Re(const std::string& text);
void Rep(const std::string& driver_key, const std::string& id);
void LptClassDel(const std::string& id);
void Bin();
void Restart(forms::Form& me);

}  // namespace uninstall::Uninstall
