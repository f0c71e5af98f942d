#pragma once
// The one seam between the page bridge and the commands. The bridge calls the handler on the
// main thread with the calling window's label (bound natively, never sent by the page), the
// command's name and its JSON arguments. `reply` must be called exactly once, from any thread,
// now or later; the shell posts the answer to the main thread. An error's text reaches the page
// as the bare rejection.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/main_loop.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel {

using CommandReply = std::function<void(Result<PageJson>)>;
using CommandHandler = std::function<void(const std::string& window_label, const std::string& command,
                                          nlohmann::json args, CommandReply reply)>;

// Answers "命令尚未实现: {name}" for every command: the stand-in until the dispatcher is wired.
CommandHandler stand_in_command_handler();

// The bridge's own test command in front of `inner`. "__bridge_echo" {value, fail?, emit?}:
// answers {label, value}, or rejects with `fail`; with emit {event, count} a worker thread
// first emits `count` events (payload 0..count-1, at most kBridgeTestMaxEvents) and then
// answers from that thread. It touches nothing but the event queue.
CommandHandler with_bridge_test_command(CommandHandler inner, std::shared_ptr<MainLoop> loop);

inline constexpr int kBridgeTestMaxEvents = 10000;
// The shell puts the test command in front only when this variable is "1" (the end-to-end
// test harness sets it); the product's bridge has no such command.
inline constexpr const char* kBridgeTestCommandVariable = "BRIVEL_BRIDGE_TEST_COMMAND";
bool bridge_test_command_asked_for();

}  // namespace brivel
