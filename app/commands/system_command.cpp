// system [version=TEXT] [usbd=TEXT|none] [locale=0x0409] [ticks=N]: what the machine's programs
// see of the system from now on.
#include <optional>
#include <string>

#include "app/commands/commands.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"
#include "machine/system_files.h"
#include "platform/win32/desktop.h"

namespace app {
namespace {

constexpr std::size_t kMaxProductVersion = 255;

// A field is set only when its option is given, so the action changes only those settings. For
// usbd, the outer optional says whether usbd= appeared and the inner one whether it names a
// version or none.
struct SystemChange {
  std::optional<std::string> version;
  std::optional<std::optional<std::string>> usbd;  // nullopt inside: no USBD.SYS
  std::optional<DWORD> locale;
  std::optional<DWORD> ticks;
};

Action system_command(Session& session, Arguments& args) {
  SystemChange change;
  if (const auto version = args.option("version")) {
    change.version = parse_text(*version);
    // The version is checked while parsing, so a bad one fails before the action runs.
    if (!win32::parse_windows_version(*change.version)) {
      throw ScriptError("version=" + *change.version + " is no Windows version (MAJOR.MINOR.BUILD, as 4.10.2222)");
    }
  }
  if (const auto usbd = args.option("usbd")) {
    const std::string text = parse_text(*usbd);
    // The length is checked before "none" is recognised, and "none" passes as four characters.
    if (text.empty() || text.size() > kMaxProductVersion) {
      throw ScriptError("usbd= needs a product version (1 to 255 characters) or none");
    }
    change.usbd = text == "none" ? std::nullopt : std::optional<std::string>(text);
  }
  // The locale is capped at 0xFFFF and ticks at the full DWORD range.
  if (const auto locale = args.option("locale")) change.locale = static_cast<DWORD>(parse_number(*locale, 0xFFFF));
  if (const auto ticks = args.option("ticks")) change.ticks = static_cast<DWORD>(parse_number(*ticks, 0xFFFFFFFF));
  return [&session, change] {
    machine::Machine& m = session.machine();
    win32::SystemSettings& settings = m.desktop().system;
    if (change.version) {
      settings.version = *change.version;
      // The new version is also written to the registry, so programs that read it from there see
      // the change too.
      win32::write_version_number(m.registry(), settings);
    }
    if (change.usbd) machine::set_usbd_version(m.drives(), *change.usbd);
    if (change.locale) settings.locale = *change.locale;
    if (change.ticks) {
      // The count reads `ticks` now and runs on from there.
      const auto elapsed = static_cast<std::uint64_t>(sim::to_milliseconds(m.scheduler().now()));
      // Unsigned arithmetic wraps: with ticks=100 at 250 ms after boot, tick_count_at_boot becomes
      // 2^32 - 150, and adding the 250 elapsed ms gives 100 modulo 2^32.
      settings.tick_count_at_boot = static_cast<DWORD>(*change.ticks - elapsed);
    }
    return std::string("ok");
  };
}

}  // namespace

void add_system_command(CommandTable& table) {
  table.add({"system", "system [version=TEXT] [usbd=TEXT|none] [locale=0x0409] [ticks=N]", system_command});
}

}  // namespace app
