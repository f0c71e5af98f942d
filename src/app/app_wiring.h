#pragma once
// What start-up plugs into the shell: the set-up hooks and the command handler. The
// defaults are stand-ins until the dispatcher, the recorder and the export state are wired.
#include <functional>

#include "app/command_handler.h"
#include "app/setup.h"

namespace brivel {

struct AppWiring {
  SetupHooks hooks;
  // Builds the command handler once set-up has made the context; absent: the stand-in.
  std::function<CommandHandler(const AppContext&)> make_command_handler;
};

}  // namespace brivel
