/*
 * Records monitors and areas through the desktop portal and passes window captures on to the X11
 * backend. A cast can be opened ahead by prepare_display_capture(); start_capture() then takes it,
 * or opens one itself. Whoever holds a PortalStream owns its fd and session and must close both,
 * until they are handed to the PipeWire capture. The mutex guards only the prepared cast.
 */
#include "platform/portal/portal_capture_backend.h"

#include <unistd.h>

#include "log/log.h"
#include "platform/pipewire/pipewire_capture.h"

namespace brivel::portal {
namespace {

constexpr const char* kModule = "brivel_lib::recorder::portal";

// For example "1920,0 2560×1440".
std::string rect_text(const PhysicalRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "×" +
         std::to_string(r.height);
}

}  // namespace

std::string no_portal_message(const std::string& cause) {
  return "此 Wayland 桌面没有可用的屏幕共享门户（" + cause +
         "），无法录制显示器或选区：请安装桌面对应的 xdg-desktop-portal 后端（如 xdg-desktop-portal-gnome、"
         "xdg-desktop-portal-kde 或 xdg-desktop-portal-wlr），或改为登录 X11 会话；X11 窗口仍可按窗口录制";
}

Result<PortalStream> PortalCaptureBackend::start_cast() {
  auto cast = portal_.start_monitor_cast();
  if (cast) return cast;
  if (!portal_.offer()) return err(no_portal_message(cast.error()));
  return err("屏幕共享没有开始: " + cast.error());
}

Status PortalCaptureBackend::prepare_display_capture() {
  {
    std::lock_guard lock(m_);
    if (prepared_) return {};
  }
  // Opened without the lock, so a cancel or another start is not held up meanwhile; that is why
  // `prepared_` is tested again below.
  BRIVEL_TRY_ASSIGN(PortalStream cast, start_cast());
  std::lock_guard lock(m_);
  if (prepared_) {  // another start prepared one meanwhile
    ::close(cast.fd);
    ScreenCastPortal::close_session(cast.session);
    return {};
  }
  prepared_ = std::move(cast);
  return {};
}

void PortalCaptureBackend::cancel_prepared_capture() {
  std::optional<PortalStream> kept;
  {
    std::lock_guard lock(m_);
    // Swapped out under the lock, so of a cancel and a start running together only one gets the
    // cast.
    kept.swap(prepared_);
  }
  if (!kept) return;
  ::close(kept->fd);
  ScreenCastPortal::close_session(kept->session);
}

Result<std::unique_ptr<recorder::CaptureThread>> PortalCaptureBackend::start_capture(
    const recorder::CaptureTarget& target, uint32_t fps, recorder::ConsumerFactory make_consumer) {
  if (target.kind == recorder::CaptureTarget::Kind::Window) return x11_->start_capture(target, fps, make_consumer);

  std::optional<PortalStream> prepared;
  {
    std::lock_guard lock(m_);
    prepared.swap(prepared_);
  }
  Result<PortalStream> cast = prepared ? Result<PortalStream>(std::move(*prepared)) : start_cast();
  BRIVEL_TRY(cast);
  // An area lies on the monitor it was picked on; the desktop may have shared another one.
  if (cast->rect && (cast->rect->x != target.rect.x || cast->rect->y != target.rect.y)) {
    ::close(cast->fd);
    // The capture has not taken over this cast yet, so it is ended here by hand.
    ScreenCastPortal::close_session(cast->session);
    portal_.forget_choice();
    // Only the corner is compared, and only if the portal gave a rectangle: a shared monitor at
    // 0,0 is refused for a target at 1920,0, whatever their sizes.
    return err("桌面共享的是另一个显示器（" + rect_text(*cast->rect) + "），不是所选的显示器（" +
               rect_text(target.rect) + "）：请再试一次，在桌面的共享对话框里选择该显示器");
  }
  if (cast->cursor_mode != kCursorMetadata)
    LOG_INFO(kModule, "桌面门户不提供光标数据：光标轨迹只在指针位于 X11 窗口上时更新");

  pipewire::StreamTarget stream;
  stream.fd = cast->fd;
  stream.node = cast->node;
  stream.where = target.rect;
  if (cast->cursor_mode == kCursorMetadata) stream.cursor = cursor_;
  // Holds its own copy of the session, since it runs on the capture thread after this function has
  // returned.
  stream.on_end = [session = cast->session] { ScreenCastPortal::close_session(session); };
  return pipewire::start_pipewire_capture(std::move(stream), std::move(make_consumer));
}

}  // namespace brivel::portal
