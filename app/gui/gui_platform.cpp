#include "gui/gui_platform.h"

std::string NativePlatform(const std::function<std::string(const char* name)>& environment) {
  if (!environment("QT_QPA_PLATFORM").empty()) return "";
  if (!environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland") return "wayland;xcb";
  return "";
}

bool QuietStartNotice(std::string_view message) {
  // Without XDG_RUNTIME_DIR Qt uses a directory of its own in /tmp, which
  // works; port sharing follows its own rule for the case (the settings
  // directory). The offscreen platform (an updater built from a script) has
  // no window manager to give size hints to, and needs none.
  return message.starts_with("QStandardPaths: XDG_RUNTIME_DIR not set") ||
         message == "This plugin does not support propagateSizeHints()";
}
