#pragma once
// The command table: one entry per command with its name, its argument reader, where its body
// runs, the window it must come from and its body. The dispatcher reads this table and nothing
// else, so a command is added, changed or found in one place.
#include <span>
#include <string>
#include <string_view>

#include "commands/args.h"
#include "commands/command_bodies.h"

namespace brivel::commands {

// The commands that wait on dialogs, capture servers or helper programs run on a thread of their
// own: on the main thread they would stop every window painting until they end.
enum class RunsOn { MainThread, OwnThread };

// The one window a command is taken from, and the answer to any other; `window` empty: any window.
struct WindowRule {
  std::string_view window;
  const char* refusal = "";

  Status admits(const std::string& window_label) const;
};

struct CommandDef {
  std::string_view name;
  RunsOn runs_on = RunsOn::MainThread;
  WindowRule only_from;
  // Reads the arguments, then applies the window rule, then runs the body; the first that fails
  // is the answer.
  Answer (*run)(const CommandDef& def, CommandBodies& bodies, const ArgReader& args,
                const std::string& window_label) = nullptr;
};

std::span<const CommandDef> command_table();
// nullptr when `name` is none of the commands (matched byte for byte).
const CommandDef* find_command(std::string_view name);

// The address our web view serves the media scheme under, with id and file unescaped.
std::string media_url(const std::string& id, const std::string& file);

}  // namespace brivel::commands
