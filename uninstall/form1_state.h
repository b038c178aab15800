// The COM port window's state and routines (the form "Form1").
#pragma once

#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/win32/user_types.h"

namespace uninstall::Form1 {

inline constexpr int kLowestCom = 1;
inline constexpr int kHighestCom = 128;

// The product keys the serial adapters' instances live under, and the keys of their COM
// functions, in the order the window reads them.
struct ProductKeys {
  const char* devices;    // "Enum\USB\VID_0C9E&PID_0200"
  const char* functions;  // "Enum\KRLPORT\USB&VID_0C9E&PID_0200"
};
inline constexpr ProductKeys kProducts[] = {
    {"Enum\\USB\\VID_0C9E&PID_0200", "Enum\\KRLPORT\\USB&VID_0C9E&PID_0200"},
    {"Enum\\USB\\VID_0C9E&PID_0210", "Enum\\KRLPORT\\USB&VID_0C9E&PID_0210"},
};

// A device with a COM number, as the registry holds it.
struct Entry {
  std::string name;             // its instance name
  int number = 0;               // its COM number, 1 to 128
  const ProductKeys* product = nullptr;  // where its keys are
};

// The form's state, rebuilt from the registry on every load, change and removal: the entries in
// registry order, and for each line of List2 the index of its entry.
struct State {
  std::vector<Entry> entries;
  std::vector<int> order;
};
extern State g;

// The registry: a string value's text expanded with the environment, "" for other types.
std::string ValueOutput(const std::vector<BYTE>& data, DWORD type);
// "5" -> 5; 0 unless the text is one to three decimal digits giving a number from 1 to 128.
int ComNumber(const std::string& text);

void BuildLists(forms::Form& me);
void FillCombo(forms::Form& me);
void UpdateButtons(forms::Form& me);
// The entry of List2's selected line; null with nothing selected.
const Entry* Selected(forms::Form& me);

}  // namespace uninstall::Form1
