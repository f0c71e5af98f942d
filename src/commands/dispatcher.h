#pragma once
// The one command handler: finds the call's entry in the command table (byte for byte), runs it
// (on a thread of its own when the entry says so) and answers exactly once.
#include <functional>
#include <memory>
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

// False when `call.name` is none of the commands (nothing was answered then). A task handed to
// `run_async` keeps `bodies` alive until it has answered.
bool dispatch_command(const CommandCall& call, const Reply& reply, const std::shared_ptr<CommandBodies>& bodies,
                      const TaskRunner& run_async);

bool is_command_name(const std::string& name);
bool is_async_command(const std::string& name);

// The shell's answer to a name that is not a command.
std::string command_not_found_message(const std::string& name);

}  // namespace brivel::commands
