/*
 * Implements the stdio steps of CStdioFile for either a disk file or a byte buffer read through
 * fmemopen. OpenMemory sets the inMemory flag and Close clears it, so IsRegular accepts a buffer
 * without asking fstat.
 */
#include "archive/stdio_file.h"

#include <sys/stat.h>

bool CStdioFile::OpenMemory(const uint8_t* bytes, size_t count) {
  Close();
  if (count == 0) return false;  // fmemopen takes no empty buffer
  file = fmemopen(const_cast<uint8_t*>(bytes), count, "rb");
  inMemory = file != nullptr;
  return inMemory;
}

bool CStdioFile::IsRegular() const {
  if (inMemory) return true;
  struct stat st {};
  return file && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t CStdioFile::Length() {
  if (!file || fseeko(file, 0, SEEK_END) != 0) return -1;
  int64_t length = ftello(file);
  if (fseeko(file, 0, SEEK_SET) != 0) return -1;
  return length;
}

bool CStdioFile::SeekTo(uint64_t position) {
  return file && fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0 &&
         static_cast<uint64_t>(ftello(file)) == position;
}

// A zero count succeeds even when no file is open, so an empty read never fails.
bool CStdioFile::ReadExact(void* buffer, size_t count) {
  return count == 0 || (file && std::fread(buffer, 1, count, file) == count);
}
