/*
 * Answers the message boxes a program shows from answers the script queued in advance.
 * desktop_session builds the session's desktop state on first use, installs a handler on the
 * machine's desktop that takes answers from the queue, and registers an end-of-script check for
 * answers left over. Each answered box is recorded in shown, and message_boxes hands that record
 * back and empties it, so each command reports only its own boxes. machine_restarted drops the
 * port name and block that a reboot made stale.
 */
#include "app/commands/desktop_session.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/commands/port_ops.h"
#include "app/script/session.h"
#include "machine/machine.h"
#include "platform/forms/code_page.h"
#include "platform/win32/code_page.h"
#include "platform/win32/desktop.h"
#include "platform/win32/user_api.h"

namespace app {
namespace {

struct Button {
  int id;
  const char* word;
};
constexpr Button kButtons[] = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}, {IDABORT, "Abort"}, {IDRETRY, "Retry"},
                               {IDIGNORE, "Ignore"}, {IDYES, "Yes"}, {IDNO, "No"}};

const char* word_of(int id) {
  for (const Button& b : kButtons) {
    if (b.id == id) return b.word;
  }
  // An ID that is not in the table prints as ?.
  return "?";
}

// The buttons of a box by its style.
std::vector<int> buttons_of(UINT style) {
  // Only the button bits of the style count, and any style outside the listed cases, MB_OK among
  // them, has only an OK button.
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

// UTF-8 with the C escapes of a script's text, from the program's text in `code_page`.
std::string escaped(const std::string& text, const std::string& code_page) {
  std::string out;
  for (char c : forms::to_utf8(text, code_page.c_str())) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// The box's texts are in the ANSI code page of the system's locale, as the program passed them.
int answer_box(DesktopSession& desktop, const win32::Desktop& system, const win32::MessageBoxCall& box) {
  char style[16];
  // The style is printed in hex and fits the 16-byte buffer, since a UINT prints as at most 8 hex
  // digits after 0x.
  std::snprintf(style, sizeof style, "0x%x", box.style);
  // The code page number comes from the system's locale and gets a CP prefix, the form
  // forms::to_utf8 is given here.
  const std::string code_page = "CP" + std::to_string(win32::code_page_of(system.system.locale));
  const std::string shown =
      "msgbox(\"" + escaped(box.title, code_page) + "\",\"" + escaped(box.text, code_page) + "\"," + style + ")";
  // The error is thrown before anything is taken from the queue, so the queued answers stay as
  // they were.
  if (desktop.answers.empty()) throw ScriptError("no answer queued for " + shown);
  const int answer = desktop.answers.front();
  const std::vector<int> buttons = buttons_of(box.style);
  // Only the oldest answer is tried; when it is none of the box's buttons it stays queued and the
  // script fails.
  if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) {
    throw ScriptError(std::string("the answer ") + word_of(answer) + " is none of the buttons of " + shown);
  }
  desktop.answers.pop_front();
  // The record is built only for boxes that were answered, with the answer written as its button
  // word.
  desktop.shown += " " + shown + "=" + word_of(answer);
  return answer;
}

}  // namespace

DesktopSession& desktop_session(Session& session) {
  if (session.desktop) return *session.desktop;
  // The handler and the end-of-script check hold plain pointers, so they rely on session.desktop
  // keeping this object alive.
  session.desktop = std::make_shared<DesktopSession>();
  DesktopSession* desktop = session.desktop.get();
  const win32::Desktop* system = &session.machine().desktop();
  session.machine().desktop().message_box = [desktop, system](const win32::MessageBoxCall& box) {
    return answer_box(*desktop, *system, box);
  };
  session.end_of_script_checks.push_back([desktop] {
    // An empty queue at the end passes, and any answers left are listed oldest first in the error.
    if (desktop->answers.empty()) return;
    std::string left;
    for (int id : desktop->answers) left += std::string(left.empty() ? "" : " ") + word_of(id);
    throw ScriptError("answers left over at the end of the script: " + left);
  });
  return *desktop;
}

void machine_restarted(Session& session) {
  if (!session.port) return;
  session.port->name.clear();
  session.port->block = nullptr;
}

std::string message_boxes(Session& session) {
  DesktopSession& desktop = desktop_session(session);
  std::string shown;
  // Swapping takes the record and leaves desktop.shown empty for the boxes of the next command.
  shown.swap(desktop.shown);
  return shown;
}

}  // namespace app
