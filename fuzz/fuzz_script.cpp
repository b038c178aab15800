// The scenario reader: every line is lexed, its command looked up and its arguments parsed, as
// krlbay run does before it acts.  No input may crash it; bad input is a ScriptError.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "app/commands/commands.h"
#include "app/script/lexer.h"
#include "app/script/script_error.h"
#include "app/script/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const app::CommandTable commands = app::script_commands();
  app::Session session(nullptr, 1);  // no machine: the actions are never called
  std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
  for (std::string text; std::getline(script, text);) {
    try {
      const app::ScriptLine line = app::lex_line(text);
      if (line.words.empty()) continue;
      const app::Command* command = commands.find(line.words.front());
      if (command == nullptr) continue;
      app::Arguments args({line.words.begin() + 1, line.words.end()});
      const app::Action action = command->run(session, args);
      args.finish();
    } catch (const app::ScriptError&) {
    }
  }
  return 0;
}
