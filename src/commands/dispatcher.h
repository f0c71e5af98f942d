#pragma once
// The one command handler: recognises the 40 command names byte for byte, reads the page
// arguments in the order each command lists them, applies the library-only rule, runs the
// body (the six asynchronous commands on a thread each) and answers exactly once.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_bodies.h"

namespace brivel::commands {

struct CommandCall {
  std::string name;
  std::optional<nlohmann::json> payload;  // nullopt: a raw binary payload
  std::string window_label;               // bound natively to the calling page
};

// Receives the one answer; may be called from a worker thread (the shell posts it on).
using Reply = std::function<void(Answer)>;
// Runs a task on a worker thread and returns at once.
using TaskRunner = std::function<void(std::function<void()>)>;

// A detached worker thread per task: the asynchronous commands wait on dialogs and jobs,
// so a fixed pool could run dry.
TaskRunner thread_per_task_runner();

// False when `call.name` is none of the 40 commands (nothing was answered then).
bool dispatch_command(const CommandCall& call, const Reply& reply, const CommandBodies& bodies,
                      const TaskRunner& run_async);

bool is_command_name(const std::string& name);
bool is_async_command(const std::string& name);

// The address our web view serves the media scheme under, with id and file unescaped.
std::string media_url(const std::string& id, const std::string& file);

// The shell's answer to a name that is not a command.
std::string command_not_found_message(const std::string& name);

}  // namespace brivel::commands
