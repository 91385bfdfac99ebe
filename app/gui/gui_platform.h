#pragma once
// Where the window runs and what it leaves unsaid at its start: natively on
// Wayland (Qt would otherwise fall back to X11 emulation on some desktops and
// warn about it), and without Qt's notice about a missing XDG_RUNTIME_DIR,
// which the doctor reports once with its fix.

#include <functional>
#include <string>
#include <string_view>

// The Qt platform the window asks for, read from the environment through
// `environment` (empty for an unset variable): "wayland;xcb" in a Wayland
// session (X11 emulation as the fallback), "" to leave the choice to Qt (X11,
// or a platform the caller chose with QT_QPA_PLATFORM).
std::string NativePlatform(const std::function<std::string(const char* name)>& environment);

// True for a message of Qt's that the window's start does not pass on: the
// missing runtime directory, and the offscreen platform's size hints.
bool QuietStartNotice(std::string_view message);
