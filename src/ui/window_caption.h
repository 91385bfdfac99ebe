#pragma once
// The window's caption: program name and version, the build mark and, in a
// special updater, the firmware it carries; " <non verify>" when the
// skip-verify marker switched verification off.

#include <string>

std::string WindowCaption(int startMode, const std::string& buildMark, const std::string& includedHexName,
                          bool skipVerify);
