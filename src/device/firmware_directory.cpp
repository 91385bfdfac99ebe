#include "device/firmware_directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(fs::path(path), error);
}

// Names are listed in order so that a tie between two files of one mark is
// decided the same way on every machine.
std::vector<std::string> RegularFiles(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(directory), error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TVersionMark DateMark(const std::string& path) { return FileDateMark(path.c_str()); }

}  // namespace

TDirectoryReader FileSystemDirectories() { return {IsDirectory, RegularFiles, DateMark}; }
