/*
 * Picks the settings directory from the first non-empty variable among RIZAVAZI_HOME,
 * XDG_CONFIG_HOME and HOME.
 */
#include "host/config_dir.h"

#include <cstdlib>

std::filesystem::path ConfigDirectory() {
  if (const char* home = std::getenv("RIZAVAZI_HOME"); home && *home) return home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "rizavazi";
  if (const char* user = std::getenv("HOME"); user && *user) return std::filesystem::path(user) / ".config" / "rizavazi";
  // With none of them set, the result is relative to the working directory.
  return std::filesystem::path(".config") / "rizavazi";
}
