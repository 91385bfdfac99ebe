// Finding an archive inside a file and reading its tree.
//
// The tree is read front to back: every record and every stored content is
// taken from the file exactly once, so whatever the records claim, the memory
// taken never exceeds the file's own size. Each count and length is checked
// against the bytes the file still holds before anything is allocated or read.

#include <cstring>
#include <memory>

#include "archive/qaven.h"
#include "archive/stdio_file.h"

namespace {

constexpr size_t kSearchBlock = 256 * 1024;

// Deeper nesting than this cannot be named by any path the program handles
// (a path holds at most 260 characters) and is taken for a damaged file.
constexpr int kMaxDepth = 128;

// Offset of the marker at a 256-byte step, or the file's length when there is none.
uint64_t SearchMarker(CStdioFile& file) {
  uint8_t marker[kQavenMarkerSize];
  AssembleQavenMarker(marker);
  std::unique_ptr<uint8_t[]> block(new uint8_t[kSearchBlock]);
  uint64_t start = 0;
  for (;;) {
    size_t got = std::fread(block.get(), 1, kSearchBlock, file.Get());
    if (got == 0) return start;
    for (size_t step = 0; step < got; step += kQavenAlignment) {
      size_t left = got - step;
      if (left >= kQavenMarkerSize && std::memcmp(block.get() + step, marker, kQavenMarkerSize) == 0) return start;
      start += left < static_cast<size_t>(kQavenAlignment) ? left : kQavenAlignment;
    }
    if (got < kSearchBlock) return start;
  }
}

class CTreeReader {
 public:
  CTreeReader(CStdioFile& file, uint64_t end, bool withoutContents)
      : file(file), end(end), withoutContents(withoutContents) {}

  bool ReadRoot(uint64_t position, QAVEN_FILE& root) {
    uint8_t record[kQavenRecordSize];
    here = position;
    if (!Take(kQavenRecordSize) || !file.SeekTo(position) || !file.ReadExact(record, sizeof(record))) return false;
    here += kQavenRecordSize;
    DecodeQavenRecord(record, root);
    if (!root.IsDirectory()) return false;
    int claimed = root.ChildCount();
    root.flags &= ~kQavenChildCountMask;
    root.size = 0;
    return ReadDirectory(root, claimed, 0);
  }

 private:
  // False when the file does not hold `count` more bytes from the current position.
  bool Take(uint64_t count) const { return here <= end && count <= end - here; }

  bool ReadDirectory(QAVEN_FILE& directory, int claimed, int depth) {
    if (depth > kMaxDepth) return false;
    uint64_t whole = (end - here) / kQavenRecordSize;
    int readable = whole < static_cast<uint64_t>(claimed) ? static_cast<int>(whole) : claimed;
    std::vector<uint8_t> block(static_cast<size_t>(readable) * kQavenRecordSize);
    if (!file.ReadExact(block.data(), block.size())) return false;
    here += block.size();
    std::vector<int> childClaims(readable, 0);
    directory.children.resize(readable);
    for (int i = 0; i < readable; ++i) {
      QAVEN_FILE& child = directory.children[i];
      DecodeQavenRecord(block.data() + static_cast<size_t>(i) * kQavenRecordSize, child);
      if (child.IsDirectory()) {
        // A directory counts only the children actually read into it.
        childClaims[i] = child.ChildCount();
        child.flags &= ~kQavenChildCountMask;
        child.size = 0;
      }
    }
    directory.flags = static_cast<uint16_t>((directory.flags & ~kQavenChildCountMask) | readable);
    directory.size = static_cast<uint32_t>(readable) * kQavenRecordSize;
    if (readable < claimed) return false;
    for (int i = 0; i < readable; ++i) {
      QAVEN_FILE& child = directory.children[i];
      bool ok = child.IsDirectory() ? ReadDirectory(child, childClaims[i], depth + 1) : ReadContent(child);
      if (!ok) return false;
    }
    return true;
  }

  bool ReadContent(QAVEN_FILE& entry) {
    uint64_t length = entry.StoredLength();
    if (!Take(length)) return false;
    if (withoutContents) {
      if (!file.SeekTo(here + length)) return false;
    } else {
      entry.content.resize(length);
      if (!file.ReadExact(entry.content.data(), length)) {
        entry.content.clear();
        return false;
      }
      entry.contentLoaded = true;
    }
    here += length;
    return true;
  }

  CStdioFile& file;
  uint64_t here = 0;
  uint64_t end;
  bool withoutContents;
};

}  // namespace

int CQaven::Open(const char* path, bool withoutContents) {
  CStdioFile file(path, "rb");
  if (!file || !file.IsRegular()) return QAVEN_OPEN_NO_FILE;
  archivePath = path;
  archiveStart = 0;
  int64_t length = file.Length();
  if (length < 0) return QAVEN_OPEN_BAD_TREE;
  archiveStart = SearchMarker(file);
  Clear();
  if (archiveStart >= static_cast<uint64_t>(length)) return QAVEN_OPEN_NO_ARCHIVE;

  CTreeReader reader(file, static_cast<uint64_t>(length), withoutContents);
  if (reader.ReadRoot(archiveStart + kQavenMarkerSize, root)) return QAVEN_OPEN_OK;
  if (!root.IsDirectory()) ResetQavenRoot(root);
  return QAVEN_OPEN_BAD_TREE;
}
