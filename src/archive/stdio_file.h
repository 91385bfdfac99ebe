#pragma once
// A FILE* that closes itself, and the few stdio steps the archive code shares.

#include <cstdint>
#include <cstdio>

class CStdioFile {
 public:
  CStdioFile() = default;
  CStdioFile(const char* path, const char* mode) : file(std::fopen(path, mode)) {}
  ~CStdioFile() { Close(); }
  CStdioFile(const CStdioFile&) = delete;
  CStdioFile& operator=(const CStdioFile&) = delete;

  bool Reopen(const char* path, const char* mode) {
    Close();
    file = std::fopen(path, mode);
    return file != nullptr;
  }
  // Reads `count` bytes at `bytes` as a file; they must outlive the stream.
  bool OpenMemory(const uint8_t* bytes, size_t count);
  void Close() {
    if (file) std::fclose(file);
    file = nullptr;
    inMemory = false;
  }
  explicit operator bool() const { return file != nullptr; }
  FILE* Get() const { return file; }

  // True for a regular file (not a directory, pipe or device).
  bool IsRegular() const;
  // Length of the file, or -1; the position is left at the start.
  int64_t Length();
  bool SeekTo(uint64_t position);
  bool ReadExact(void* buffer, size_t count);

 private:
  FILE* file = nullptr;
  bool inMemory = false;
};
