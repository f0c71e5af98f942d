#include "commands/dispatcher.h"

#include "commands/command_defs.h"
#include "util/named_thread.h"

namespace brivel::commands {
namespace {

// Runs one call to its answer; no failure of a body leaves the call unanswered.
void run_call(const CommandDef& def, const CommandCall& call, const Reply& reply, CommandBodies& bodies) {
  Answer answer = err("命令执行失败: " + call.name);
  try {
    ArgReader args(call.name, call.payload);
    answer = def.run(def, bodies, args, call.window_label);
  } catch (const std::exception& e) {
    answer = err("命令执行失败: " + call.name + ": " + e.what());
  } catch (...) {
  }
  reply(std::move(answer));
}

}  // namespace

bool is_command_name(const std::string& name) { return find_command(name) != nullptr; }

bool is_async_command(const std::string& name) {
  const CommandDef* def = find_command(name);
  return def && def->runs_on == RunsOn::OwnThread;
}

std::string command_not_found_message(const std::string& name) { return "未找到命令: " + name; }

TaskRunner thread_per_task_runner() {
  return [](std::function<void()> task) {
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    auto t = spawn_named("brivel-worker", [shared] { (*shared)(); });
    if (t) t->detach();
    else (*shared)();  // no thread to be had: answer late rather than never
  };
}

bool dispatch_command(const CommandCall& call, const Reply& reply, const std::shared_ptr<CommandBodies>& bodies,
                      const TaskRunner& run_async) {
  const CommandDef* def = find_command(call.name);
  if (!def) return false;
  if (def->runs_on == RunsOn::OwnThread) {
    // The task owns copies: the call, the answer channel and the bodies outlive this frame.
    run_async([call, reply, bodies, def] { run_call(*def, call, reply, *bodies); });
    return true;
  }
  run_call(*def, call, reply, *bodies);
  return true;
}

}  // namespace brivel::commands
