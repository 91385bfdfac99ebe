#pragma once
// File-system helpers used with the archive: times as FILETIME (100 ns
// intervals since 1601-01-01 UTC, the unit the archive stores), the kind, time
// and size of a disk file, and the split of a path into directory and name.

#include <cstdint>
#include <ctime>
#include <string>

constexpr int kPathPartMax = 260;

uint64_t FileTimeFromTimespec(const timespec& ts);
timespec TimespecFromFileTime(uint64_t fileTime);
uint64_t CurrentFileTime();

enum TFileKind : int { FILE_KIND_NONE = 0, FILE_KIND_FILE = 1, FILE_KIND_DIRECTORY = 2 };

// 1 for a file, 2 for a directory, 0 when nothing is there or the file is
// 4 GiB or larger. `time` and `size` are filled when the result is not 0.
int GetFileInfo(const char* path, uint64_t* time, uint64_t* size);

// Sets the last-write time of a disk file; 0 on success.
int SetFileTime(const char* path, uint64_t fileTime);

// Splits at the last separator ('/' or '\'; paths reach us in both styles)
// into the directory and the name, each at most 260 bytes. Without a separator
// the directory is empty and the name is the whole path. A final "." is
// dropped from the name.
void SplitPath(const std::string& path, std::string& directory, std::string& name);
