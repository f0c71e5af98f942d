#pragma once
// Global shortcuts: passive key grabs on the root window (with the NumLock and CapsLock
// variants, so the keys work whatever the lock state), read through Qt's native event filter
// on Qt's own xcb connection. Main thread only.
#include <QAbstractNativeEventFilter>
#include <functional>
#include <vector>

#include "shell/tray_shell.h"
#include "util/result.h"

namespace brivel::platform {

class GlobalKeys : public QAbstractNativeEventFilter {
 public:
  GlobalKeys() = default;
  // Grabs the key; the handler is attached only when every variant was granted.
  Status add(const GlobalShortcut& shortcut, std::function<void(KeyState)> handler);
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  struct Grab {
    uint8_t keycode;
    uint16_t modifiers;
    std::function<void(KeyState)> handler;
    // A held key repeats: as presses alone (detectable auto-repeat) or as release/press
    // pairs of one time stamp. Neither is a new press.
    bool held = false;
    uint32_t released_at = 0;
  };
  std::vector<Grab> grabs_;
  uint16_t lock_masks_ = 0;  // CapsLock | NumLock, ignored when matching
  bool filter_installed_ = false;
};

std::string describe_shortcut(const GlobalShortcut& s);

}  // namespace brivel::platform
