/*
 * Converts between POSIX times and a 64-bit count of 100-nanosecond ticks since 1601-01-01. It
 * reads or sets a path's kind, size and modification time in that count, and SplitPath cuts a path
 * into bounded directory and name parts.
 */
#include "archive/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

}  // namespace

uint64_t FileTimeFromTimespec(const timespec& ts) {
  int64_t seconds = static_cast<int64_t>(ts.tv_sec) + kEpochDifference;
  // Times before 1601 clamp to 0; the Unix epoch gives 11644473600 × 10^7 ticks, and 150 ns add 1
  // tick.
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

timespec TimespecFromFileTime(uint64_t fileTime) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / kTicksPerSecond) - kEpochDifference);
  ts.tv_nsec = static_cast<long>((fileTime % kTicksPerSecond) * 100);
  return ts;
}

uint64_t CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeFromTimespec(now);
}

int GetFileInfo(const char* path, uint64_t* time, uint64_t* size) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return FILE_KIND_NONE;
  int kind = S_ISDIR(st.st_mode) ? FILE_KIND_DIRECTORY : FILE_KIND_FILE;
  // A file of 4 GiB or more is reported as no file at all.
  if (kind == FILE_KIND_FILE && static_cast<uint64_t>(st.st_size) >= (1ULL << 32)) return FILE_KIND_NONE;
  if (time) *time = FileTimeFromTimespec(st.st_mtim);
  if (size) *size = kind == FILE_KIND_FILE ? static_cast<uint64_t>(st.st_size) : 0;
  return kind;
}

int SetFileTime(const char* path, uint64_t fileTime) {
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is, so only the modification time changes; the result
  // is 0 on success and 1 otherwise.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = TimespecFromFileTime(fileTime);
  return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : 1;
}

void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    directory.clear();
    name = path;
  } else {
    directory = path.substr(0, cut);
    name = path.substr(cut + 1);
  }
  // A trailing dot is dropped from the name, then each part is cut to kPathPartMax characters.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (directory.size() > kPathPartMax) directory.resize(kPathPartMax);
  if (name.size() > kPathPartMax) name.resize(kPathPartMax);
}
