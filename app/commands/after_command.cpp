// after DURATION COMMAND: runs a command that much virtual time later on a thread of its own,
// while the following commands run, so that a script can make things happen in the middle of an
// operation (an unplug while the port closes).
#include <memory>
#include <string>

#include "app/commands/commands.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"

namespace app {
namespace {

Action after_command(Session& session, Arguments& args) {
  const std::vector<std::string> words = args.all_words();
  if (words.empty()) throw ScriptError("missing duration");
  const sim::VTime delay = parse_duration(words[0]);
  if (words.size() < 2) throw ScriptError("missing command to run later");
  static const CommandTable commands = script_commands();
  const std::string& word = words[1];
  const Command* command = commands.find(word);
  if (command == nullptr) throw ScriptError("unknown command '" + word + "'");
  Arguments inner({words.begin() + 2, words.end()});
  Action action = command->run(session, inner);
  inner.finish();
  return [&session, delay, word, action = std::move(action)] {
    machine::Machine& m = session.machine();
    const std::shared_ptr<Session::Background> background = session.background;
    m.scheduler().spawn("after " + word, [&m, background, delay, word, action] {
      m.scheduler().sleep_for(delay);
      if (background->over) return;
      std::string result;
      try {
        result = word + ": " + action();
      } catch (const sim::ThreadKilled&) {
        throw;
      } catch (const std::exception& e) {
        if (!background->error) background->error = "after: " + word + ": " + e.what();
        result = word + ": error: " + e.what();
      }
      if (background->out != nullptr) *background->out << "after: " << result << std::endl;
    });
    return std::string("ok");
  };
}

}  // namespace

void add_after_command(CommandTable& table) {
  table.add({"after", "after DURATION COMMAND", after_command});
}

}  // namespace app
