#pragma once
// What AUTO mode needs to know of a firmware directory on the share: whether
// it is there at all, the files in it, and a file's last-write date for the
// firmware whose name carries no mark. Tests hand in a directory of their own
// making.

#include <functional>
#include <string>
#include <vector>

#include "device/version_mark.h"

struct TDirectoryReader {
  // The path names an existing directory.
  std::function<bool(const std::string& path)> exists;
  // The names of the regular files of a directory, in name order; empty when
  // it cannot be read.
  std::function<std::vector<std::string>(const std::string& directory)> list;
  // A file's last-write date as a mark (letter 0x40), or no mark.
  std::function<TVersionMark(const std::string& path)> dateMark;
};

// The reader of the machine's own file system.
TDirectoryReader FileSystemDirectories();
