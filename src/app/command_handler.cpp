/*
 * Builds the handlers that stand between the page bridge and the commands. Only "__bridge_echo" is
 * answered by the wrapper; other commands go on to the inner handler untouched. The echo checks
 * its arguments in steps, and a check that fails replies and returns at once, so a request gets
 * one reply whichever path it takes.
 */
#include "app/command_handler.h"

#include <cstdlib>
#include <cstring>

#include "shell/events.h"
#include "commands/command_bodies.h"
#include "util/named_thread.h"

namespace brivel {

CommandHandler stand_in_command_handler() {
  return [](const std::string&, const std::string& command, nlohmann::json, CommandReply reply) {
    reply(commands::not_implemented(command));
  };
}

bool bridge_test_command_asked_for() {
  const char* v = std::getenv(kBridgeTestCommandVariable);
  return v && std::strcmp(v, "1") == 0;
}

CommandHandler with_bridge_test_command(CommandHandler inner, std::shared_ptr<MainLoop> loop) {
  return [inner = std::move(inner), loop = std::move(loop)](const std::string& label, const std::string& command,
                                                              nlohmann::json args, CommandReply reply) {
    if (command != "__bridge_echo") {
      inner(label, command, std::move(args), std::move(reply));
      return;
    }
    // The JSON library's value() throws on anything but an object, so null or array arguments are
    // treated as {} from here on.
    if (!args.is_object()) args = nlohmann::json::object();
    if (args.contains("fail") && args["fail"].is_string()) {
      reply(err(args["fail"].get<std::string>()));
      return;
    }
    PageJson answer = {{"label", label}, {"value", PageJson(args.value("value", nlohmann::json()))}};
    const nlohmann::json emit = args.value("emit", nlohmann::json());
    if (!emit.is_object()) {
      reply(std::move(answer));
      return;
    }
    std::string event = "bridge-test://tick";
    if (emit.contains("event")) {
      if (!emit["event"].is_string()) {
        reply(err("emit.event 必须是字符串"));
        return;
      }
      event = emit["event"].get<std::string>();
    }
    int count = 1;
    if (emit.contains("count")) {
      const nlohmann::json& c = emit["count"];
      // The type test comes first because get would turn 2.5 into 2 and throw on a string. A count
      // of 0 passes: no event is sent, only the answer.
      if (!c.is_number_integer() || c.get<int64_t>() < 0 || c.get<int64_t>() > kBridgeTestMaxEvents) {
        reply(err("emit.count 必须是 0 到 " + std::to_string(kBridgeTestMaxEvents) + " 的整数"));
        return;
      }
      count = static_cast<int>(c.get<int64_t>());
    }
    // reply is copied, not moved, because the branch below still needs it when no thread could be
    // started.
    auto emitter = spawn_named("brivel-bridge", [loop = loop, event, count, answer = std::move(answer), reply]() mutable {
      for (int i = 0; i < count; ++i) (void)emit_event_checked(*loop, event, i);
      reply(std::move(answer));
    });
    if (!emitter) {
      reply(std::move(emitter).take_error());
      return;
    }
    emitter->detach();
  };
}

}  // namespace brivel
