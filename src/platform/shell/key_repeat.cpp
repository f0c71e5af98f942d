/*
 * Negotiates the XKB extension on Qt's X connection and turns on detectable auto-repeat for this
 * client alone, logging a warning if the server does not go along.
 */
#include "platform/shell/key_repeat.h"

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include "log/log.h"

namespace brivel::platform {
namespace {

constexpr const char* kModule = "brivel_lib::shell";

// XCB hands out replies allocated with malloc, so they are released with free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

void use_detectable_key_repeat() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  // Without X11, or before the application object exists, nothing is changed or logged.
  if (!c) return;
  // XKB has to be negotiated on a connection before its other requests are used there.
  Reply<xcb_xkb_use_extension_reply_t> use(
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr),
      &std::free);
  if (!use || !use->supported) {
    LOG_WARN(kModule, "X 服务器没有 XKB 扩展，按住的键仍以松开/按下成对送达");
    return;
  }
  constexpr uint32_t kFlag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  Reply<xcb_xkb_per_client_flags_reply_t> flags(
      xcb_xkb_per_client_flags_reply(c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, kFlag, kFlag, 0, 0, 0),
                                     nullptr),
      &std::free);
  // The reply holds the flags now in force, so the bit is checked even when the request itself
  // succeeded.
  if (!flags || !(flags->value & kFlag)) LOG_WARN(kModule, "X 服务器未接受可识别的按键重复，按住的键仍以松开/按下成对送达");
}

}  // namespace brivel::platform
