// Writing the archive into a file at a 256-byte boundary, and cutting a file
// back when the new archive is shorter than what was there.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "archive/file_info.h"
#include "archive/qaven.h"
#include "archive/stdio_file.h"

namespace {

constexpr size_t kCopyChunk = 16 * 1024;

// Hands out positions depth-first: a directory's child block, then for each
// child its content (a file) or its own block and contents (a directory).
void AssignPositions(QAVEN_FILE& directory, uint64_t& position) {
  directory.offset = static_cast<uint32_t>(position);
  position += directory.StoredLength();
  for (QAVEN_FILE& child : directory.children) {
    if (child.IsDirectory()) {
      AssignPositions(child, position);
    } else {
      child.offset = static_cast<uint32_t>(position);
      position += child.StoredLength();
    }
  }
}

int WriteBytes(FILE* file, const void* bytes, size_t count) {
  if (count == 0) return 0;
  return std::fwrite(bytes, 1, count, file) == count ? 0 : 1;
}

// A content that is not in memory and could not be fetched keeps its place as
// zero bytes, so that every later position stays right. SaveTo has made sure
// beforehand that no such gap is longer than the file it should have come from.
int WriteContent(FILE* file, const QAVEN_FILE& entry) {
  uint64_t length = entry.StoredLength();
  if (entry.contentLoaded && entry.content.size() >= length) return WriteBytes(file, entry.content.data(), length);
  std::vector<uint8_t> zeros(length);
  return 1 + WriteBytes(file, zeros.data(), zeros.size());
}

int WriteDirectory(FILE* file, const QAVEN_FILE& directory) {
  std::vector<uint8_t> block(directory.StoredLength());
  for (size_t i = 0; i < directory.children.size(); ++i)
    EncodeQavenRecord(directory.children[i], block.data() + i * kQavenRecordSize);
  int failures = WriteBytes(file, block.data(), block.size());
  for (const QAVEN_FILE& child : directory.children)
    failures += child.IsDirectory() ? WriteDirectory(file, child) : WriteContent(file, child);
  return failures;
}

// Cuts the file back to `length` through a copy "<path>.tmp" that replaces it.
// If the copy cannot be made the file stays as it was. `file` is open for
// update again afterwards; false when that failed.
bool CutBack(CStdioFile& file, const char* path, uint64_t length) {
  std::string copyPath = std::string(path) + ".tmp";
  CStdioFile copy(copyPath.c_str(), "wb");
  if (!copy) return true;
  // The copy takes over the original's permission bits, so that an executable
  // stays executable.
  struct stat st {};
  if (fstat(fileno(file.Get()), &st) == 0) fchmod(fileno(copy.Get()), st.st_mode & 07777);
  bool copied = file.SeekTo(0);
  std::vector<uint8_t> chunk(kCopyChunk);
  for (uint64_t done = 0; copied && done < length;) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, length - done));
    copied = file.ReadExact(chunk.data(), count) && std::fwrite(chunk.data(), 1, count, copy.Get()) == count;
    done += count;
  }
  copied = std::fflush(copy.Get()) == 0 && copied;
  copy.Close();
  file.Close();
  if (!copied || std::rename(copyPath.c_str(), path) != 0) std::remove(copyPath.c_str());
  return file.Reopen(path, "r+b");
}

// Moves to `start`, filling any gap beyond the end with zero bytes.
bool PositionAt(CStdioFile& file, uint64_t length, uint64_t start) {
  if (length >= start) return file.SeekTo(start);
  if (!file.SeekTo(length)) return false;
  std::vector<uint8_t> zeros(kCopyChunk);
  for (uint64_t at = length; at < start;) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, start - at));
    if (WriteBytes(file.Get(), zeros.data(), count) != 0) return false;
    at += count;
  }
  return static_cast<uint64_t>(ftello(file.Get())) == start;
}

bool HoldsDamage(const QAVEN_FILE& entry) {
  if (entry.damaged) return true;
  for (const QAVEN_FILE& child : entry.children)
    if (HoldsDamage(child)) return true;
  return false;
}

// The longest content still absent after every fetch, 0 when all are in memory.
uint64_t LongestMissingContent(const QAVEN_FILE& directory) {
  uint64_t longest = 0;
  for (const QAVEN_FILE& child : directory.children) {
    uint64_t missing = child.IsDirectory() ? LongestMissingContent(child)
                       : child.contentLoaded  ? 0
                                              : child.StoredLength();
    longest = std::max(longest, missing);
  }
  return longest;
}

}  // namespace

void CQaven::LoadAllContents(QAVEN_FILE& directory) {
  for (QAVEN_FILE& child : directory.children) {
    if (child.IsDirectory())
      LoadAllContents(child);
    else
      LoadStoredContent(child);  // what stays absent is counted when it is written
  }
}

uint64_t CQaven::SourceLength() const {
  CStdioFile source;
  int64_t length = OpenSource(source) ? source.Length() : -1;
  return length < 0 ? 0 : static_cast<uint64_t>(length);
}

int CQaven::SaveTo(const char* path, uint64_t start) {
  // Records read from a damaged archive have no content to write; saving
  // them would store something the archive never held.
  if (HoldsDamage(root)) return 1;
  // Contents that were left on disk are fetched before the file is touched,
  // because the file may well be the one they come from.
  LoadAllContents(root);
  // A length the source file cannot even hold was never content of it: a
  // damaged record, not a passing read failure. Nothing is written for it.
  uint64_t missing = LongestMissingContent(root);
  if (missing > SourceLength()) return 1;

  CStdioFile file(path, "r+b");
  if (!file || !file.IsRegular()) return 1;
  int64_t measured = file.Length();
  if (measured < 0) return 1;
  uint64_t length = static_cast<uint64_t>(measured);

  uint64_t total = kQavenRecordSize;
  AssignPositions(root, total);
  if (total > UINT32_MAX) return 1;  // positions are 32 bits wide

  if (root.children.empty()) {
    // An empty archive writes nothing and removes one appended earlier.
    if (start != 0 && length > start && !CutBack(file, path, start)) return 1;
    return 0;
  }

  start = (start + kQavenAlignment - 1) / kQavenAlignment * kQavenAlignment;
  if (!PositionAt(file, length, start)) return 1;
  if (length > start + total) {
    if (!CutBack(file, path, start) || !file.SeekTo(start)) return 1;
  }

  uint8_t marker[kQavenMarkerSize];
  AssembleQavenMarker(marker);
  root.time = CurrentFileTime();
  uint8_t record[kQavenRecordSize];
  EncodeQavenRecord(root, record);
  int failures = WriteBytes(file.Get(), marker, sizeof(marker));
  failures += WriteBytes(file.Get(), record, sizeof(record));
  failures += WriteDirectory(file.Get(), root);
  if (std::fflush(file.Get()) != 0) ++failures;
  return failures;
}
