#pragma once
// The windows' labels. The shell makes one window per label (the window list in
// src/app/app_config.cpp, each loading a page the web build makes, web/config/pages.ts) and binds
// the label natively to every command its page sends.
namespace brivel {

inline constexpr const char* kLibraryWindow = "library";
inline constexpr const char* kRecorderWindow = "recorder";
inline constexpr const char* kAreaPickerWindow = "area-picker";
inline constexpr const char* kAreaFrameWindow = "area-frame";
inline constexpr const char* kCameraWindow = "camera";
inline constexpr const char* kAnnotationWindow = "annotation";

}  // namespace brivel
