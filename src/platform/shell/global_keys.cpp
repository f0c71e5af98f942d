/*
 * Grabs shortcut keys on the X root window and reports their presses and releases to handlers.
 * add() turns a shortcut into a keycode and modifier bits, grabs it in each lock-key variant and
 * stores it in `grabs_`; nativeEventFilter() then compares the key events that reach Qt with that
 * list. Both rely on `lock_masks_`, set by add(), to leave CapsLock and NumLock out of the match.
 */
#include "platform/shell/global_keys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace brivel::platform {
namespace {

constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;

// Null when Qt does not run on X11. The connection is Qt's own and must not be closed here.
xcb_connection_t* qt_xcb_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t root_of(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  return xcb_setup_roots_iterator(setup).data->root;
}

// The modifier bit NumLock is mapped to (usually Mod2), or 0.
uint16_t num_lock_mask(xcb_connection_t* c, xcb_key_symbols_t* syms) {
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> numlock(xcb_key_symbols_get_keycode(syms, kNumLockKeysym),
                                                                &std::free);
  if (!numlock) return 0;
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> map(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
  if (!map) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int per = map->keycodes_per_modifier;
  // The map has eight rows of `per` keycodes, one row for each modifier. With per = 4, NumLock at
  // index 17 is in row 4, which gives 1 << 4 = 0x10, the Mod2 bit.
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < per; ++k)
      for (const xcb_keycode_t* n = numlock.get(); *n != XCB_NO_SYMBOL; ++n)
        if (codes[mod * per + k] == *n && *n != 0) return static_cast<uint16_t>(1u << mod);
  return 0;
}

}  // namespace

std::string describe_shortcut(const GlobalShortcut& s) {
  std::string out;
  if (s.control) out += "Ctrl+";
  if (s.super) out += "Super+";
  if (s.alt) out += "Alt+";
  if (s.shift) out += "Shift+";
  out += s.key;
  return out;
}

Status GlobalKeys::add(const GlobalShortcut& shortcut, std::function<void(KeyState)> handler) {
  xcb_connection_t* c = qt_xcb_connection();
  if (!c) return err("全局热键需要 X11 显示服务器");
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(xcb_key_symbols_alloc(c),
                                                                           &xcb_key_symbols_free);
  if (!syms) return err("无法读取键盘映射");
  // Latin keysyms equal their character codes and a letter key carries the lower-case one
  // unshifted, so 'R' is looked up as 'r'.
  char lower = shortcut.key >= 'A' && shortcut.key <= 'Z' ? static_cast<char>(shortcut.key - 'A' + 'a') : shortcut.key;
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(syms.get(), static_cast<xcb_keysym_t>(lower)), &std::free);
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return err("键盘上没有按键 " + std::string(1, shortcut.key));
  // If several keys give this symbol, only the first is grabbed.
  const xcb_keycode_t keycode = codes.get()[0];

  uint16_t mods = 0;
  if (shortcut.shift) mods |= XCB_MOD_MASK_SHIFT;
  if (shortcut.control) mods |= XCB_MOD_MASK_CONTROL;
  if (shortcut.alt) mods |= XCB_MOD_MASK_1;
  if (shortcut.super) mods |= XCB_MOD_MASK_4;
  const uint16_t numlock = num_lock_mask(c, syms.get());
  lock_masks_ = static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numlock);

  // X compares a grab's modifiers exactly, so each lock state needs its own grab. Ctrl is 0x04;
  // with CapsLock 0x02 and NumLock 0x10 the variants are 0x04, 0x06, 0x14 and 0x16.
  std::vector<uint16_t> variants = {mods, static_cast<uint16_t>(mods | XCB_MOD_MASK_LOCK)};
  if (numlock) {
    variants.push_back(static_cast<uint16_t>(mods | numlock));
    variants.push_back(static_cast<uint16_t>(mods | numlock | XCB_MOD_MASK_LOCK));
  }
  const xcb_window_t root = root_of(c);
  std::vector<xcb_void_cookie_t> cookies;
  for (uint16_t v : variants)
    cookies.push_back(
        xcb_grab_key_checked(c, 1, root, v, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool taken = false;
  // Goes on after a failure, so that each cookie's error is collected and freed here.
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
      taken = true;
      std::free(e);
    }
  }
  // All or nothing: a shortcut that worked only in some lock states is given up. Ungrabbing does
  // not affect other clients' grabs.
  if (taken) {
    for (uint16_t v : variants) xcb_ungrab_key(c, keycode, root, v);
    xcb_flush(c);
    return err("热键 " + describe_shortcut(shortcut) + " 已被其他程序占用");
  }
  xcb_flush(c);
  grabs_.push_back({keycode, mods, std::move(handler)});
  // One filter serves all grabs, so it is installed only with the first.
  if (!filter_installed_) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    filter_installed_ = true;
  }
  return {};
}

bool GlobalKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  auto* ev = static_cast<xcb_generic_event_t*>(message);
  // The top bit only marks events sent by another client, so it is masked off to get the event's
  // type.
  const uint8_t kind = ev->response_type & 0x7f;
  if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
  // Press and release events share one layout, so this cast serves both.
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
  // Keeps the eight modifier bits without the locks and drops the mouse-button bits: Ctrl, NumLock
  // and the left button, 0x114, become 0x04.
  const auto state = static_cast<uint16_t>(key->state & ~lock_masks_ & 0xff);
  if (kind == XCB_KEY_RELEASE) {
    // The key goes up whatever modifiers are still down (they may have been let go first).
    for (auto& g : grabs_) {
      // A held grab matches on its keycode alone; one that is not held must match the modifiers
      // too.
      if (g.keycode != key->detail || (!g.held && g.modifiers != state)) continue;
      g.held = false;
      g.released_at = key->time;
      // The handler runs while `g` points into `grabs_`, so it must not call add(), which may move
      // the elements.
      if (g.handler) g.handler(KeyState::Released);
      return true;
    }
    return false;
  }
  for (auto& g : grabs_) {
    if (g.keycode != key->detail || g.modifiers != state) continue;
    // After a release at time 5000, a press also stamped 5000 is a repeat, while one at 5180 is
    // new. A `released_at` of 0 means no release has been seen yet.
    const bool repeat = g.held || (g.released_at != 0 && key->time == g.released_at);
    g.held = true;
    if (!repeat && g.handler) g.handler(KeyState::Pressed);
    // True keeps the event from Qt's own handling, for repeats as well.
    return true;
  }
  return false;
}

}  // namespace brivel::platform
