// The machine's disk and desktop: install package, floppy, file, reboot, answer.
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/commands/desktop_session.h"
#include "app/commands/machine_thread.h"
#include "app/commands/port_ops.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"
#include "platform/win32/desktop.h"
#include "platform/win32/user_api.h"

namespace app {
namespace {

// Splits at every comma and keeps empty items: "a,,b" gives a, an empty item and b, and "a,b,"
// ends with an empty item.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The loop runs while start is at most the size, so an empty text still yields one empty item.
  while (start <= text.size()) {
    // find returns npos once no comma is left, and min turns that into the end of the text.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

Action install_package_command(Session& session, Arguments& args) {
  std::vector<std::string> models = {"0200", "0210", "0300"};
  // A models= option replaces the default list instead of adding to it.
  if (auto chosen = args.option("models")) models = split_list(parse_text(*chosen));
  return [&session, models] {
    run_on_machine(session, "install package", [&session, models] { session.machine().install_package(models); });
    return std::string("ok");
  };
}

Action install_command(Session& session, Arguments& args) {
  static const std::vector<Verb> what = {{"package", install_package_command}};
  return parse_verb(what, "install", session, args);
}

Action floppy_command(Session& session, Arguments& args) {
  // Index 0 of the choice list is insert, so any other accepted word means eject.
  const bool insert = parse_choice(args.positional(0, "floppy action"), "floppy action", {"insert", "eject"}) == 0;
  return [&session, insert] {
    if (insert) {
      session.machine().insert_floppy();
    } else {
      session.machine().eject_floppy();
    }
    return std::string("ok");
  };
}

// A DOS path of the machine's drives, relative ones from the root of C:.
std::string dos_path(Arguments& args, std::size_t index) {
  const std::string word = parse_text(args.positional(index, "path"));
  // full_path resolves the word against the root of C:, and it gives nothing for a path on no
  // drive the machine has.
  const auto full = win32::Drives::full_path(word, "C:\\");
  if (!full) throw ScriptError("no drive of the machine holds " + quote(word) + " (C: and A:)");
  return *full;
}

Action file_read(Session& session, Arguments& args) {
  const std::string path = dos_path(args, 1);
  return [&session, path] {
    const auto bytes = session.machine().drives().read(path);
    if (!bytes) return std::string("missing");
    return "count=" + std::to_string(bytes->size()) + " data=" + hex_data(*bytes);
  };
}

Action file_list(Session& session, Arguments& args) {
  const std::string path = dos_path(args, 1);
  return [&session, path] {
    const auto names = session.machine().drives().list(path);
    if (!names) return std::string("missing");
    std::string joined;
    for (const std::string& name : *names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
  };
}

Action file_write(Session& session, Arguments& args) {
  const std::string path = dos_path(args, 1);
  // The data is parsed with the session's random source when the command is read, so its bytes are
  // fixed before the action runs.
  const std::vector<std::uint8_t> data = parse_data(args.positional(2, "data"), session.random());
  return [&session, path, data] {
    const std::string bytes(data.begin(), data.end());
    // A write that fails is a script error, while read, list and delete report a missing path as
    // their result.
    if (!session.machine().drives().write(path, bytes)) {
      throw ScriptError("cannot write " + path + " (its folder must exist, and A: needs a floppy)");
    }
    return std::string("ok");
  };
}

Action file_delete(Session& session, Arguments& args) {
  const std::string path = dos_path(args, 1);
  return [&session, path] { return std::string(session.machine().drives().remove(path) ? "ok" : "missing"); };
}

Action file_command(Session& session, Arguments& args) {
  static const std::vector<Verb> verbs = {
      {"read", file_read}, {"list", file_list}, {"write", file_write}, {"delete", file_delete}};
  return parse_verb(verbs, "file", session, args);
}

Action reboot_command(Session& session, Arguments&) {
  return [&session] {
    // desktop_session creates the desktop state if there is none yet, so the uninstall program can
    // be dropped before the machine restarts.
    DesktopSession& desktop = desktop_session(session);
    desktop.uninstall.reset();  // the program ends with the session
    session.machine().reboot();
    // After the reboot the session's port object still holds the name and block from before, so
    // they are cleared.
    machine_restarted(session);
    return std::string("ok");
  };
}

Action answer_command(Session& session, Arguments& args) {
  std::vector<int> answers;
  for (std::size_t i = 0; i < args.positional_count(); ++i) {
    // The IDs are in the same order as the choice words, so the chosen index picks the matching
    // ID: Yes gives IDYES.
    static const int kIds[] = {IDOK, IDCANCEL, IDYES, IDNO};
    answers.push_back(kIds[parse_choice(args.positional(i, "answer"), "answer", {"OK", "Cancel", "Yes", "No"})]);
  }
  // The loop adds one answer per positional word, so an empty list means the command had none.
  if (answers.empty()) throw ScriptError("missing answer (OK, Cancel, Yes or No)");
  return [&session, answers] {
    DesktopSession& desktop = desktop_session(session);
    // Answers are appended to the queue, so several answer commands add up and message boxes take
    // them oldest first.
    desktop.answers.insert(desktop.answers.end(), answers.begin(), answers.end());
    return std::string("ok");
  };
}

}  // namespace

void add_desktop_commands(CommandTable& table) {
  table.add({"install", "install package [models=0200,0210,0300]", install_command});
  table.add({"floppy", "floppy insert|eject", floppy_command});
  table.add({"file", "file read PATH\nfile list DIR\nfile write PATH DATA\nfile delete PATH", file_command});
  table.add({"reboot", "reboot", reboot_command});
  table.add({"answer", "answer OK|Cancel|Yes|No ...", answer_command});
}

}  // namespace app
