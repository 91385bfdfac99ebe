#pragma once
// The file a download is stored in: the operator's chosen name gets the
// unit's version mark and hardware name in front, so downloads of different
// units never overwrite each other. A name that already starts with them
// (chosen again after an earlier download) is kept as it is.

#include <string>

std::string DownloadTarget(const std::string& chosen, const std::string& versionMark, const std::string& hwName);

// The chosen name of a file dialog with `extension` (".hex", ".bin") added
// when the whole path holds no '.' at all.
std::string WithDefaultExtension(const std::string& chosen, const std::string& extension);
