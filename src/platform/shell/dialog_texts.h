#pragma once
// A test command beside the bridge's own (only with BRIVEL_BRIDGE_TEST_COMMAND=1):
// "__dialog_texts" answers the dialogs shown now, [{title, labels, buttons, folder?}] (folder:
// where a file dialog is), with every text as Qt draws it, so a test of the app itself can read Qt's own texts in its language.
#include "app/command_handler.h"

namespace brivel::platform {

CommandHandler with_dialog_texts_command(CommandHandler inner);

}  // namespace brivel::platform
