/*
 * run_script feeds each line to run_line, which lexes it and finds the command. run_line then
 * builds the command's Action from the arguments, runs it, prints "word: result" and checks the
 * line's expected text. The first failure ends the script with an exit code, and background errors
 * are checked after every line. The end-of-script checks run only after all lines pass.
 */
#include "app/script/runner.h"

#include <string>

#include "app/script/format.h"
#include "app/script/lexer.h"
#include "app/script/script_error.h"
#include "app/script/session.h"

namespace app {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void run_line(const std::string& text, const CommandTable& commands, Session& session,
                                    std::ostream& out) {
  const ScriptLine line = lex_line(text);
  // A line with no words does nothing.
  if (line.words.empty()) return;
  const std::string& word = line.words.front();
  const Command* command = commands.find(word);
  if (command == nullptr) throw ScriptError("unknown command '" + word + "'");
  Arguments args({line.words.begin() + 1, line.words.end()});
  const Action action = command->run(session, args);
  // finish is called after the command has taken its arguments and before the action runs.
  args.finish();
  std::string result;
  try {
    result = word + ": " + action();
  } catch (ExpectationFailed& failed) {
    out << word << ": " << failed.result << std::endl;
    throw;
  }
  out << result << std::endl;
  // The expectation is a substring of the whole printed line, word included: "=> open: ok" matches
  // the line "open: ok".
  if (line.expectation && result.find(*line.expectation) == std::string::npos) {
    throw ExpectationFailed(result, "expected " + quote(*line.expectation) + ", saw " + quote(result));
  }
}

// Whatever ends the script, a background command that is not yet due never runs.
struct EndsBackground {
  Session::Background& background;
  // This destructor runs on every return from run_script, early errors included.
  ~EndsBackground() { background.over = true; }
};

}  // namespace

int run_script(std::istream& script, const CommandTable& commands, Session& session, std::ostream& out) {
  // Background commands write their result lines to the same stream as the script.
  session.background->out = &out;
  const EndsBackground ends{*session.background};
  std::string text;
  int number = 1;
  for (; std::getline(script, text); ++number) {
    // Editors on Windows start a UTF-8 file with a byte-order mark.
    if (number == 1 && text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    try {
      run_line(text, commands, session, out);
      // A background error is reported against the line that has just run.
      if (session.background->error) throw ScriptError(*session.background->error);
    } catch (const ExpectationFailed& failed) {
      out << "FAILED line " << number << ": " << failed.what() << std::endl;
      return kExitFailed;
    } catch (const ScriptError& error) {
      out << "error line " << number << ": " << error.what() << std::endl;
      return kExitError;
    } catch (const std::exception& error) {
      out << "error line " << number << ": the machine failed: " << error.what() << std::endl;
      return kExitError;
    }
  }
  // Here number is one past the last line read.
  if (session.background->error) {
    out << "error line " << number << ": " << *session.background->error << std::endl;
    return kExitError;
  }
  // Only a read failure counts; reaching the end of the file ends the loop normally.
  if (script.bad()) {
    out << "error line " << number << ": cannot read the script" << std::endl;
    return kExitError;
  }
  try {
    for (const auto& check : session.end_of_script_checks) check();
  } catch (const ScriptError& error) {
    out << "error line " << number << ": " << error.what() << std::endl;
    return kExitError;
  }
  return kExitOk;
}

}  // namespace app
