// The COM port window's lists: the devices with their COM numbers, the free numbers, and the
// buttons that depend on the selection.
#include <algorithm>

#include "platform/win32/system_api.h"
#include "uninstall/form1_state.h"
#include "uninstall/registry_routines.h"

namespace uninstall::Form1 {

// ExpandEnvironmentStringsA returns the size needed including the terminator. A result larger than
// the buffer triggers one retry at that size. A result of 0 falls back to the raw text up to its
// first NUL, and count-1 drops the terminator.
std::string ValueOutput(const std::vector<BYTE>& data, DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
  const std::string text = ByteArrayToString(data);
  std::vector<char> expanded(text.size() + 256);
  DWORD count = ExpandEnvironmentStringsA(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  if (count > expanded.size()) {
    // The buffer was too small: once more with the size asked for.
    expanded.assign(count, '\0');
    count = ExpandEnvironmentStringsA(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  }
  if (count == 0 || count > expanded.size()) return text.substr(0, text.find('\0'));
  return std::string(expanded.data(), count - 1);
}

// Three digits at most keep stoi from overflowing. For example "007" gives 7, while "129", "12a",
// " 7" and "COM" give 0.
int ComNumber(const std::string& text) {
  if (text.empty() || text.size() > 3) return 0;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  const int number = std::stoi(text);
  return number >= kLowestCom && number <= kHighestCom ? number : 0;
}

void BuildLists(forms::Form& me) {
  // Old entries are dropped, so pointers from Selected are no longer valid; Command2_Click copies
  // its entry before rebuilding for this reason.
  g = State{};
  forms::Control& list1 = me.control("List1");
  forms::Control& list2 = me.control("List2");
  list1.clear();
  list2.clear();
  for (const ProductKeys& product : kProducts) {
    std::string instance;
    for (DWORD i = 0; SubkeyAt(product.devices, i, instance); ++i) {
      if (instance.empty()) continue;
      const std::string path = std::string(product.devices) + "\\" + instance;
      std::string name;
      std::vector<BYTE> data;
      DWORD type = 0;
      for (DWORD v = 0; ValueAt(path, v, name, data, type); ++v) {
        if (name != "PortNumber") continue;
        // Only a valid number is listed and counts as taken.
        const int number = ComNumber(ValueOutput(data, type));
        if (number == 0) continue;
        g.entries.push_back(Entry{instance, number, &product});
        list1.add_item(instance + " (COM" + std::to_string(number) + ")");
      }
    }
  }
  // Entries read as [COM9, COM3] make List2 show COM3 then COM9, with order [1, 0]. Entries
  // sharing a number both appear, in registry order.
  for (int number = kLowestCom; number <= kHighestCom; ++number) {
    for (std::size_t e = 0; e < g.entries.size(); ++e) {
      if (g.entries[e].number != number) continue;
      list2.add_item(list1.item(static_cast<int>(e)));
      g.order.push_back(static_cast<int>(e));
    }
  }
  FillCombo(me);
}

void FillCombo(forms::Form& me) {
  forms::Control& combo = me.control("Combo1");
  combo.clear();
  for (int number = kLowestCom; number <= kHighestCom; ++number) {
    const bool taken =
        std::any_of(g.entries.begin(), g.entries.end(), [number](const Entry& e) { return e.number == number; });
    if (!taken) combo.add_item(std::to_string(number));
  }
  // "COM" is only a prompt; ComNumber turns it into 0, so Change reports the 1 to 128 error.
  combo.set_text("COM");
}

void UpdateButtons(forms::Form& me) {
  const bool selected = Selected(me) != nullptr;
  me.control("Command2").set_enabled(selected);
  // The combo's "COM" text is not empty, so Change is enabled with it and Command1_Click itself
  // rejects the value.
  me.control("Command1").set_enabled(selected && !me.control("Combo1").text().empty());
}

const Entry* Selected(forms::Form& me) {
  const int line = me.control("List2").list_index();
  // With no selection list_index is negative, so the result is null; each line maps through order
  // to its entry.
  if (line < 0 || line >= static_cast<int>(g.order.size())) return nullptr;
  return &g.entries[static_cast<std::size_t>(g.order[static_cast<std::size_t>(line)])];
}

}  // namespace uninstall::Form1
