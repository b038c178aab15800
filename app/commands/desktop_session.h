// What a script keeps of the machine's desktop: the answers queued for message boxes and the boxes
// shown during the current command, and the program Uninstall while it runs.
//
// Any command whose program may show a message box calls desktop_session() before it acts and
// appends message_boxes() to its result.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "machine/uninstall_run.h"

namespace app {

class Session;

struct DesktopSession {
  std::deque<int> answers;         // IDOK, IDCANCEL, IDYES, IDNO, oldest first
  std::string shown;               // " msgbox(...)=ANSWER" for each box of the current command
  std::unique_ptr<machine::UninstallRun> uninstall;
};

// The session's desktop, made on first use: from then on every message box a program shows is
// answered from the queue (a box with no answer queued, or an answer that is none of its
// buttons, is a script error), and answers left over at the end of the script are one too.
DesktopSession& desktop_session(Session& session);

// After a restart of the machine: nothing of the old port object is left to act on.
void machine_restarted(Session& session);

// The boxes shown since the last call, each as " msgbox("TITLE","TEXT",0xSTYLE)=ANSWER".
std::string message_boxes(Session& session);

}  // namespace app
