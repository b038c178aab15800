// The program Uninstall and a person's actions on its windows: uninstall, ui.
#include <functional>
#include <string>

#include "app/commands/commands.h"
#include "app/commands/desktop_session.h"
#include "app/commands/port_ops.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"
#include "platform/win32/desktop.h"

namespace app {
namespace {

// What followed an action of the program: its message boxes, what its shell started, and the
// form shown, or its end.
std::string what_followed(Session& session, std::size_t started, std::size_t opened) {
  // The action's result is the boxes text, then each new program run and link, then restart, ended
  // or the active form.
  DesktopSession& desktop = desktop_session(session);
  std::string result = message_boxes(session);
  const win32::Desktop& machine_desktop = session.machine().desktop();
  // Only entries past the counts taken before the action are reported, so earlier runs and links
  // do not repeat.
  for (std::size_t i = started; i < machine_desktop.programs_started.size(); ++i) {
    result += " run(" + quote(machine_desktop.programs_started[i]) + ")";
  }
  for (std::size_t i = opened; i < machine_desktop.links_opened.size(); ++i) {
    result += " link(" + quote(machine_desktop.links_opened[i]) + ")";
  }
  const machine::UninstallRun& run = *desktop.uninstall;
  // A restart is checked before an end; it calls machine_restarted and skips the form lookup.
  if (run.restarted()) {
    machine_restarted(session);
    return result + " restart";
  }
  if (run.ended()) return result + " ended";
  const forms::Form* form = desktop.uninstall->app().active_form();
  return result + " form=" + (form == nullptr ? std::string("none") : std::string(form->name()));
}

// Runs a person's action on the running program; `action` gives the outcome of the forms driver.
std::string act(Session& session, const std::function<forms::Outcome(forms::Application&)>& action) {
  DesktopSession& desktop = desktop_session(session);
  // A run that exists but has ended is rejected like a missing one.
  if (!desktop.uninstall || desktop.uninstall->ended()) throw ScriptError("no program is running (start it with uninstall)");
  const win32::Desktop& machine_desktop = session.machine().desktop();
  // The counts are taken before the action so that what_followed reports only what this action
  // caused.
  const std::size_t started = machine_desktop.programs_started.size();
  const std::size_t opened = machine_desktop.links_opened.size();
  // This call's result is discarded; only the call inside what_followed adds boxes to the action's
  // result.
  message_boxes(session);
  forms::Outcome outcome;
  try {
    outcome = desktop.uninstall->act(action);
  } catch (const ScriptError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw ScriptError(e.what());
  }
  // Any outcome other than Done fails the line with forms::describe's text for it.
  if (outcome != forms::Outcome::Done) throw ScriptError(std::string(forms::describe(outcome)));
  const std::string followed = what_followed(session, started, opened);
  return "ok" + followed;
}

Action uninstall_command(Session& session, Arguments&) {
  return [&session] {
    DesktopSession& desktop = desktop_session(session);
    // A run that has ended may be replaced; a running one may not.
    if (desktop.uninstall && !desktop.uninstall->ended()) throw ScriptError("the program is running already");
    // The new run replaces any previous one, including an ended one.
    desktop.uninstall = std::make_unique<machine::UninstallRun>(session.machine());
    message_boxes(session);
    desktop.uninstall->start();
    const std::string boxes = message_boxes(session);
    // The program can end during start itself, and then the line reports ended with its boxes.
    if (desktop.uninstall->ended()) return "ended" + boxes;
    const forms::Form* form = desktop.uninstall->app().active_form();
    return "form=" + std::string(form == nullptr ? "none" : form->name()) + boxes;
  };
}

Action ui_show(Session& session, Arguments&) {
  return [&session] {
    DesktopSession& desktop = desktop_session(session);
    // Unlike act, this checks only that a run exists, so ui show still works after the program has
    // ended.
    if (!desktop.uninstall) throw ScriptError("no program is running (start it with uninstall)");
    return forms::describe_shown(desktop.uninstall->app());
  };
}

std::string control_name(Arguments& args) { return parse_text(args.positional(1, "control name")); }

Action ui_click(Session& session, Arguments& args) {
  const std::string name = control_name(args);
  return [&session, name] { return act(session, [name](forms::Application& app) { return forms::click(app, name); }); };
}

Action ui_check(Session& session, Arguments& args) {
  const std::string name = control_name(args);
  // parse_choice returns the index of the matching word, and index 0 is "on".
  const bool on = parse_choice(args.positional(2, "on or off"), "check state", {"on", "off"}) == 0;
  return [&session, name, on] {
    return act(session, [name, on](forms::Application& app) { return forms::check(app, name, on); });
  };
}

Action ui_type(Session& session, Arguments& args) {
  const std::string name = control_name(args);
  const std::string text = parse_text(args.positional(2, "text"));
  return [&session, name, text] {
    return act(session, [name, text](forms::Application& app) { return forms::type(app, name, text); });
  };
}

Action ui_select(Session& session, Arguments& args) {
  const std::string name = control_name(args);
  // The line number is capped at 1 << 20, so the cast to int holds it.
  const auto line = static_cast<int>(parse_number(args.positional(2, "line"), 1 << 20));
  return [&session, name, line] {
    return act(session, [name, line](forms::Application& app) { return forms::select(app, name, line); });
  };
}

Action ui_close(Session& session, Arguments&) {
  return [&session] { return act(session, [](forms::Application& app) { return forms::close(app); }); };
}

Action ui_command(Session& session, Arguments& args) {
  // The verb table is built once and shared by every ui line.
  static const std::vector<Verb> verbs = {{"show", ui_show},     {"click", ui_click},   {"check", ui_check},
                                          {"type", ui_type},     {"select", ui_select}, {"close", ui_close}};
  return parse_verb(verbs, "ui", session, args);
}

}  // namespace

void add_uninstall_commands(CommandTable& table) {
  table.add({"uninstall", "uninstall", uninstall_command});
  table.add({"ui", "ui show\nui click NAME\nui check NAME on|off\nui type NAME TEXT\nui select NAME LINE\nui close",
             ui_command});
}

}  // namespace app
