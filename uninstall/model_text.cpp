/*
 * Decides by substring tests whether a line, key name or registry key belongs to a model.
 * IsModelText needs a non-empty model text, and needs both that text and kVendorId in the line.
 * IsModelDriverInstance reads every value of a key through ValueAt and ValueOutput. It needs the
 * driver key, matched with case, in some value and the vendor id, in any case, in some value, not
 * necessarily the same one.
 */
#include "uninstall/model_text.h"

#include <algorithm>
#include <vector>

#include "uninstall/registry_routines.h"
#include "uninstall/uninstall_state.h"

namespace uninstall {
namespace {

// Only ASCII a to z are raised, so other letters still compare with their case.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

}  // namespace

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ContainsNoCase(const std::string& text, const std::string& part) { return Contains(Upper(text), Upper(part)); }

bool IsModelText(const std::string& line, const std::string& text) {
  return !text.empty() && ContainsNoCase(line, text) && ContainsNoCase(line, kVendorId);
}

bool IsModelDriverInstance(const std::string& path, const std::string& driver_key) {
  if (driver_key.empty()) return false;
  bool holds_key = false;
  bool holds_vendor = false;
  std::string name;
  std::vector<BYTE> data;
  DWORD type = 0;
  // The loop stops at the first index ValueAt rejects, so values after an unreadable one are never
  // checked.
  for (DWORD v = 0; ValueAt(path, v, name, data, type); ++v) {
    const std::string text = Uninstall::ValueOutput(data, type);
    holds_key = holds_key || Contains(text, driver_key);
    holds_vendor = holds_vendor || ContainsNoCase(text, kVendorId);
  }
  return holds_key && holds_vendor;
}

}  // namespace uninstall
