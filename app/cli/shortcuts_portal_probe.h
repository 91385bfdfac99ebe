#pragma once
// The doctor's question to the desktop: does its GlobalShortcuts portal
// answer on the session bus? (The window binds F11 through it on Wayland.)

#include "host/doctor.h"

// Asks org.freedesktop.portal.Desktop for the version of its GlobalShortcuts
// interface on the session bus ($DBUS_SESSION_BUS_ADDRESS, else the bus in
// $XDG_RUNTIME_DIR), waiting at most a few seconds. Never starts a bus.
TPortalAnswer AskShortcutsPortal();
