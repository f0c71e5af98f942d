#include "app/app_config.h"

#include "shell/window_labels.h"

namespace brivel {

AppConfig generated_context() {
  AppConfig c;
  c.product_name = "Brivel";
  c.version = "0.1.2";
  c.identifier = "com.brivel.app";
  c.description = "映川 — 智能演示录屏";
  c.icon_resource = ":/icons/icon.png";
  c.helper_programs = {"binaries/brivel-ffmpeg", "binaries/brivel-ffprobe", "binaries/brivel-whisper"};

  WindowConfig library{.label = kLibraryWindow, .page = "/index.html", .title = "映川", .width = 1100, .height = 720,
                       .min_width = 860, .min_height = 560, .visible = true, .decorations = true,
                       .transparent = false, .always_on_top = false, .skip_taskbar = false, .focus = true,
                       .resizable = true, .shadow = true, .centered = true};
  auto overlay = [](std::string label, std::string page, std::string title, uint32_t w, uint32_t h) {
    return WindowConfig{.label = std::move(label), .page = std::move(page), .title = std::move(title),
                        .width = w, .height = h, .visible = false, .decorations = false, .transparent = true,
                        .always_on_top = true, .skip_taskbar = true};
  };
  // Taller than the bar itself: the bar sits at the bottom and its error toast shows whole
  // in the transparent strip above it.
  WindowConfig recorder = overlay(kRecorderWindow, "/recorder.html", "映川 · 录制", 960, 128);
  WindowConfig picker = overlay(kAreaPickerWindow, "/area.html", "映川 · 选区", 1280, 800);
  picker.focus = true;
  WindowConfig frame = overlay(kAreaFrameWindow, "/frame.html", "映川 · 框选范围", 1280, 800);
  WindowConfig camera = overlay(kCameraWindow, "/camera.html", "映川 · 摄像头", 288, 200);
  camera.min_width = 200;
  camera.min_height = 140;
  camera.resizable = true;
  camera.shadow = true;
  camera.focus = true;
  WindowConfig annotation = overlay(kAnnotationWindow, "/annotation.html", "映川 · 标注", 1280, 800);
  c.windows = {library, recorder, picker, frame, camera, annotation};

  // The pages' own origin, the media scheme, data: and blob: where they are needed. The
  // policy travels as a <meta> tag in every page shell (the page scheme cannot set headers);
  // web/config/csp.ts holds the same text and a test keeps the two equal.
  c.content_security_policy =
      "default-src 'self'; connect-src 'self' media: ws://127.0.0.1:*; img-src 'self' media: data: blob:; "
      "media-src 'self' media: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
  return c;
}

const WindowConfig* find_window_config(const AppConfig& config, const std::string& label) {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace brivel
