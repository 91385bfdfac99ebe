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

// Reads the tree front to back. Every record's `offset` must name the very
// position where the layout puts its content; an archive whose offsets
// disagree would hand one set of bytes to a reader that follows the records
// and another to one that follows the order, so it is refused. When something
// fails, the records already read stay for the start-up to examine, but each
// one whose content was not found where it belongs is marked damaged: it
// cannot be read, and a tree holding one cannot be saved.
class CTreeReader {
 public:
  CTreeReader(CStdioFile& file, uint64_t base, uint64_t end, bool withoutContents)
      : file(file), base(base), end(end), withoutContents(withoutContents) {}

  bool ReadRoot(QAVEN_FILE& root) {
    uint8_t record[kQavenRecordSize];
    here = base;
    if (!Take(kQavenRecordSize) || !file.SeekTo(base) || !file.ReadExact(record, sizeof(record))) return false;
    here += kQavenRecordSize;
    DecodeQavenRecord(record, root);
    if (!root.IsDirectory()) return false;
    return ReadDirectory(root, 0);
  }

 private:
  // False when the file does not hold `count` more bytes from the current position.
  bool Take(uint64_t count) const { return here <= end && count <= end - here; }
  // True when the entry's stored offset is the current position.
  bool AtOffset(const QAVEN_FILE& entry) const { return here - base == entry.offset; }

  bool ReadDirectory(QAVEN_FILE& directory, int depth) {
    int claimed = directory.ChildCount();
    SetChildCount(directory, 0);
    if (depth > kMaxDepth || !AtOffset(directory)) {
      directory.damaged = true;
      return false;
    }
    uint64_t whole = (end - here) / kQavenRecordSize;
    int readable = whole < static_cast<uint64_t>(claimed) ? static_cast<int>(whole) : claimed;
    std::vector<uint8_t> block(static_cast<size_t>(readable) * kQavenRecordSize);
    if (!file.ReadExact(block.data(), block.size())) {
      directory.damaged = true;
      return false;
    }
    here += block.size();
    directory.children.resize(readable);
    for (int i = 0; i < readable; ++i)
      DecodeQavenRecord(block.data() + static_cast<size_t>(i) * kQavenRecordSize, directory.children[i]);
    SetChildCount(directory, readable);
    int done = 0;
    if (readable == claimed) {
      for (; done < readable; ++done) {
        QAVEN_FILE& child = directory.children[done];
        if (!(child.IsDirectory() ? ReadDirectory(child, depth + 1) : ReadContent(child))) break;
      }
    } else {
      directory.damaged = true;  // its block is cut short
    }
    if (done == readable) return true;
    // The child that failed has marked itself; those after it were never reached.
    for (int i = done + 1; i < readable; ++i) MarkUnread(directory.children[i]);
    return false;
  }

  static void SetChildCount(QAVEN_FILE& directory, int count) {
    directory.flags = static_cast<uint16_t>((directory.flags & ~kQavenChildCountMask) | count);
    directory.size = static_cast<uint32_t>(count) * kQavenRecordSize;
  }

  static void MarkUnread(QAVEN_FILE& entry) {
    entry.damaged = true;
    if (entry.IsDirectory()) SetChildCount(entry, 0);
  }

  bool ReadContent(QAVEN_FILE& entry) {
    uint64_t length = entry.StoredLength();
    if (!AtOffset(entry) || !Take(length)) {
      entry.damaged = true;
      return false;
    }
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
  uint64_t base;  // the first byte after the marker: offsets count from here
  uint64_t end;
  bool withoutContents;
};

}  // namespace

int CQaven::Open(const char* path, bool withoutContents) {
  CStdioFile file(path, "rb");
  if (!file || !file.IsRegular()) return QAVEN_OPEN_NO_FILE;
  archivePath = path;
  memoryImage.clear();
  return ReadArchive(file, withoutContents);
}

int CQaven::OpenFromMemory(const uint8_t* bytes, size_t count, bool withoutContents) {
  archivePath.clear();
  memoryImage.assign(bytes, bytes + count);
  if (count == 0) {
    archiveStart = 0;
    Clear();
    return QAVEN_OPEN_NO_ARCHIVE;
  }
  CStdioFile file;
  if (!OpenSource(file)) return QAVEN_OPEN_NO_FILE;
  return ReadArchive(file, withoutContents);
}

bool CQaven::OpenSource(CStdioFile& file) const {
  if (!archivePath.empty()) return file.Reopen(archivePath.c_str(), "rb") && file.IsRegular();
  return file.OpenMemory(memoryImage.data(), memoryImage.size());
}

int CQaven::ReadArchive(CStdioFile& file, bool withoutContents) {
  archiveStart = 0;
  int64_t length = file.Length();
  if (length < 0) return QAVEN_OPEN_BAD_TREE;
  archiveStart = SearchMarker(file);
  Clear();
  if (archiveStart >= static_cast<uint64_t>(length)) return QAVEN_OPEN_NO_ARCHIVE;

  CTreeReader reader(file, archiveStart + kQavenMarkerSize, static_cast<uint64_t>(length), withoutContents);
  if (reader.ReadRoot(root)) return QAVEN_OPEN_OK;
  if (!root.IsDirectory()) ResetQavenRoot(root);
  return QAVEN_OPEN_BAD_TREE;
}
