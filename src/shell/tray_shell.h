#pragma once
// The tray icon and the global hot keys. Main thread only; their callbacks run on the main
// thread.
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace brivel {

enum class KeyState { Pressed, Released };

// What happens on the tray icon itself (menu items arrive separately, by id).
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Other } kind = Kind::Other;
  enum class Button { Left, Right, Middle, None } button = Button::None;
  bool released = true;  // a click counts at the button's release
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& item_id)> on_menu_item;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

struct GlobalShortcut {
  bool alt = false, shift = false, control = false, super = false;
  char key = 0;  // an ASCII letter or digit, upper case
};

class TrayShell {
 public:
  virtual ~TrayShell() = default;

  // Builds the tray icon with its menu; it lives until the process ends.
  virtual Status create_tray(TraySpec spec) = 0;
  // Asks the system for the hot key first and attaches `handler` only when it was granted.
  virtual Status register_global_shortcut(const GlobalShortcut& shortcut, std::function<void(KeyState)> handler) = 0;
};

}  // namespace brivel
