/*
 * Puts the version mark and hardware name in front of a chosen file name, keeping its directory; a
 * path with no dot at all gets the default extension.
 */
#include "ui/download_target.h"

std::string DownloadTarget(const std::string& chosen, const std::string& versionMark, const std::string& hwName) {
  const size_t slash = chosen.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : chosen.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  const std::string prefix = dir + versionMark + hwName;
  // Example: "out/a.hex" with "V2" and "HW" gives "out/V2HW_a.hex"; chosen again, that name starts
  // with the prefix and stays.
  if (chosen.rfind(prefix, 0) == 0) return chosen;
  return prefix + "_" + name;
}

std::string WithDefaultExtension(const std::string& chosen, const std::string& extension) {
  if (chosen.find('.') != std::string::npos) return chosen;
  return chosen + extension;
}
